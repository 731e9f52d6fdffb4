#include "setup/win32/home_window.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <array>
#include <memory>

#include "macro/macros_view_win32.h"
#include "platform/win32/wide.h"
#include "platform/win32/window_owner.h"
#include "setup/homepage.h"
#include "setup/quillane.h"
#include "setup/win32/log_folder_menu.h"
#include "setup/win32/pcsettings_panel.h"
#include "setup/win32/ui.h"

namespace quillane::win32 {
namespace {

constexpr wchar_t kClass[] = L"QuillaneHome";
constexpr wchar_t kPageClass[] = L"QuillanePage";
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int kWidth = 330;
constexpr int kHeight = 370;
constexpr UINT_PTR kSizeTimer = 1;
constexpr UINT kSizePeriodMs = 1000;

constexpr int kTabsId = 110;
constexpr int kRestartId = 111;
constexpr int kPcNameId = 120;
constexpr int kIpAddressRadioId = 121;
constexpr int kIpTextId = 122;
constexpr int kStaticIpNoteId = 123;
constexpr int kPcHashRadioId = 124;
constexpr int kHashTextId = 125;
constexpr int kRecommendedNoteId = 126;
constexpr int kSaveId = 127;

constexpr const wchar_t* kTabNames[] = {L"Client Setup", L"PC Settings", L"Macros"};

// A tab's page: a plain child window in the page colour that hands its controls' notifications to the home
// window.
LRESULT CALLBACK page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_MEASUREITEM:
    case WM_DRAWITEM:
      return SendMessageW(GetAncestor(page, GA_ROOT), message, wparam, lparam);
    case WM_ERASEBKGND:
    case WM_PRINTCLIENT: {
      // WM_PRINTCLIENT: themed buttons draw their parent's background through it.
      RECT area;
      GetClientRect(page, &area);
      auto colour = static_cast<COLORREF>(GetWindowLongPtrW(page, GWLP_USERDATA));
      HBRUSH brush = CreateSolidBrush(colour);
      FillRect(reinterpret_cast<HDC>(wparam), &area, brush);
      DeleteObject(brush);
      return 1;
    }
    default:
      break;
  }
  return DefWindowProcW(page, message, wparam, lparam);
}

class HomeWindow final : public HomeView {
 public:
  HomeWindow(GlobalVars& gv, const Platform& pf, const Deployment& dep)
      : gv_(gv), pf_(pf), dep_(dep), home_(gv, pf, dep), title_(to_wide(window_title(gv))) {}

  void run() {
    register_classes();
    window_ =
        CreateWindowExW(WS_EX_CONTROLPARENT, kClass, title_.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                        kWidth, kHeight, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) {
      report_os_error("CreateWindowExW(home)", GetLastError());
      return;
    }
    metrics_ = std::make_unique<Metrics>(GetDpiForWindow(window_));
    place_window(window_, kWidth, kHeight, 200, 175);
    build();
    add_log_folder_item(window_);
    keep_on_top();
    SetTimer(window_, kSizeTimer, kSizePeriodMs, nullptr);
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    run_message_loop();
  }

  std::string pcname_text() const override { return to_utf8(window_text(pcname_)); }
  void show_ip_text(const std::string& text) override { SetWindowTextW(ip_text_, to_wide(text).c_str()); }
  void show_notes(bool static_ip_note, bool recommended_note) override {
    ShowWindow(static_ip_note_, static_ip_note ? SW_SHOW : SW_HIDE);
    ShowWindow(recommended_note_, recommended_note ? SW_SHOW : SW_HIDE);
  }
  void close() override { PostMessageW(window_, WM_CLOSE, 0, 0); }

 private:
  static void register_classes() {
    static const bool registered = [] {
      WNDCLASSEXW cls{};
      cls.cbSize = sizeof(cls);
      cls.lpfnWndProc = window_proc;
      cls.hInstance = GetModuleHandleW(nullptr);
      cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      cls.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
      cls.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
      cls.lpszClassName = kClass;
      if (RegisterClassExW(&cls) == 0) report_os_error("RegisterClassExW(QuillaneHome)", GetLastError());
      WNDCLASSEXW page{};
      page.cbSize = sizeof(page);
      page.lpfnWndProc = page_proc;
      page.hInstance = GetModuleHandleW(nullptr);
      page.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      page.lpszClassName = kPageClass;
      if (RegisterClassExW(&page) == 0) report_os_error("RegisterClassExW(QuillanePage)", GetLastError());
      return true;
    }();
    (void)registered;
  }

  void build() {
    const Metrics& m = *metrics_;
    const int margin = m.px(10);
    const int restart_w = m.button_width(L"Restart Service");
    const int restart_top = m.px(kHeight) - margin - m.button_height();
    tabs_ = make_control(window_, m, WC_TABCONTROLW, L"", WS_TABSTOP | WS_CLIPSIBLINGS, kTabsId,
                         {margin, margin, m.px(kWidth) - margin, restart_top - margin});
    SendMessageW(tabs_, TCM_SETPADDING, 0, MAKELPARAM(m.px(kPadX), m.px(kPadY)));
    page_colour_ = page_colour(tabs_);
    page_brush_.reset(CreateSolidBrush(page_colour_));
    for (int i = 0; i < 3; ++i) {
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<wchar_t*>(kTabNames[i]);
      SendMessageW(tabs_, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    RECT page_area;
    GetWindowRect(tabs_, &page_area);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&page_area), 2);
    SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page_area));
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      pages_[i] =
          CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, kTabNames[i],
                          // Not WS_CLIPCHILDREN: a group box does not paint its inside, the page does.
                          WS_CHILD | (i == 0 ? WS_VISIBLE : 0), page_area.left, page_area.top,
                          page_area.right - page_area.left, page_area.bottom - page_area.top, window_,
                          nullptr, GetModuleHandleW(nullptr), nullptr);
      if (pages_[i] == nullptr) {
        report_os_error("CreateWindowExW(page)", GetLastError());
        continue;
      }
      // The page's colour, for its own painting.
      SetWindowLongPtrW(pages_[i], GWLP_USERDATA, static_cast<LONG_PTR>(page_colour_));
      SetWindowPos(pages_[i], HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }

    build_client_setup();
    // The Macros tab has a controller of its own beside the program's headless one.
    if (pages_[2] != nullptr) macros_ = create_macros_tab(pages_[2], gv_, pf_, dep_);
    if (pages_[1] != nullptr) settings_ = std::make_unique<PCSettingsPanel>(pages_[1], m, gv_, pf_);
    make_control(window_, m, WC_BUTTONW, L"Restart Service", WS_TABSTOP | BS_PUSHBUTTON, kRestartId,
                 {m.px(kWidth) - margin - restart_w, restart_top, m.px(kWidth) - margin,
                  restart_top + m.button_height()});
  }

  void build_client_setup() {
    const Metrics& m = *metrics_;
    HWND page = pages_[0];
    if (page == nullptr) return;
    RECT area;
    GetClientRect(page, &area);
    const int margin = m.px(10);
    const int left = margin;
    const int right = area.right - margin;
    int y = margin;
    make_control(page, m, WC_STATICW, L"PC Name", SS_LEFT, -1, {left, y, right, y + m.line()});
    y += m.line() + m.px(4);
    pcname_ = make_field(page, m, to_wide(home_.initial_pcname()), 0, kPcNameId,
                         {left, y, right, y + m.field_height()});
    y += m.field_height() + m.px(12);

    // The "PC ID" group: a grid of a radio button and its read-only field per mode, each with a note under
    // it.
    const int group_top = y;
    HWND group = make_control(page, m, WC_BUTTONW, L"PC ID", BS_GROUPBOX, -1, {left, y, right, y});
    const int inner_left = left + margin;
    const int inner_right = right - margin;
    const int radio_extra = GetSystemMetricsForDpi(SM_CXMENUCHECK, m.dpi()) + m.px(8);
    const int column2 =
        inner_left + std::max(m.text_width(L"IP Address"), m.text_width(L"PC Hash")) + radio_extra;
    y += m.line() + m.px(8);
    ip_radio_ = make_control(page, m, WC_BUTTONW, L"IP Address", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON,
                             kIpAddressRadioId, {inner_left, y, column2, y + m.field_height()});
    ip_text_ =
        make_field(page, m, L"", ES_READONLY, kIpTextId, {column2, y, inner_right, y + m.field_height()});
    y += m.field_height() + m.px(2);
    static_ip_note_ = make_control(page, m, WC_STATICW, to_wide(kStaticIpNote), SS_LEFT, kStaticIpNoteId,
                                   {inner_left, y, inner_right, y + m.line()});
    y += m.line() + m.px(8);
    hash_radio_ = make_control(page, m, WC_BUTTONW, L"PC Hash", BS_AUTORADIOBUTTON, kPcHashRadioId,
                               {inner_left, y, column2, y + m.field_height()});
    make_field(page, m, to_wide(kHashText), ES_READONLY, kHashTextId,
               {column2, y, inner_right, y + m.field_height()});
    y += m.field_height() + m.px(2);
    recommended_note_ = make_control(page, m, WC_STATICW, to_wide(kRecommendedNote), SS_LEFT,
                                     kRecommendedNoteId, {inner_left, y, inner_right, y + m.line()});
    y += m.line() + margin;
    SetWindowPos(group, nullptr, 0, 0, right - left, y - group_top, SWP_NOMOVE | SWP_NOZORDER);

    const std::string& mode = home_.initial_mode();
    if (mode == "ipaddress") SendMessageW(ip_radio_, BM_SETCHECK, BST_CHECKED, 0);
    if (mode == "pchash") SendMessageW(hash_radio_, BM_SETCHECK, BST_CHECKED, 0);
    home_.update_entry_states(*this, mode);

    y += m.px(10);
    const int save_w = m.button_width(L"Save Changes");
    make_control(page, m, WC_BUTTONW, L"Save Changes", WS_TABSTOP | BS_PUSHBUTTON, kSaveId,
                 {right - save_w, y, right, y + m.button_height()});
  }

  // The size is set again every second; the position stays where the operator put the window.
  void keep_on_top() { size_window(window_, kWidth, kHeight); }

  void show_page(int index) {
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (pages_[i] != nullptr) ShowWindow(pages_[i], static_cast<int>(i) == index ? SW_SHOW : SW_HIDE);
    }
  }

  LRESULT on_command(WPARAM wparam, LPARAM lparam) {
    if (settings_ != nullptr && settings_->handle(WM_COMMAND, wparam, lparam)) return 0;
    if (HIWORD(wparam) != BN_CLICKED) return 0;
    switch (LOWORD(wparam)) {
      case kIpAddressRadioId:
        home_.update_entry_states(*this, "ipaddress");
        break;
      case kPcHashRadioId:
        home_.update_entry_states(*this, "pchash");
        break;
      case kSaveId:
        home_.save_data(*this);
        break;
      case kRestartId:
        home_.restartservice();
        break;
      default:
        break;
    }
    return 0;
  }

  LRESULT on_colour(WPARAM wparam, LPARAM lparam) {
    auto dc = reinterpret_cast<HDC>(wparam);
    auto control = reinterpret_cast<HWND>(lparam);
    wchar_t cls[16] = L"";
    GetClassNameW(control, cls, 16);
    // Read-only fields keep their own colours.
    if (lstrcmpiW(cls, WC_EDITW) == 0) return DefWindowProcW(window_, WM_CTLCOLORSTATIC, wparam, lparam);
    int id = GetDlgCtrlID(control);
    if (id == kStaticIpNoteId) SetTextColor(dc, kRed);
    if (id == kRecommendedNoteId) SetTextColor(dc, kBlue);
    SetBkColor(dc, page_colour_);
    return reinterpret_cast<LRESULT>(page_brush_.get());
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_COMMAND:
        return on_command(wparam, lparam);
      case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        if (header->hwndFrom == tabs_ && header->code == TCN_SELCHANGE)
          show_page(static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0)));
        return 0;
      }
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLORBTN:
        // Controls on the home window itself keep the face colour; those on pages take the page colour.
        if (GetParent(reinterpret_cast<HWND>(lparam)) != window_) return on_colour(wparam, lparam);
        break;
      case WM_MEASUREITEM:
      case WM_DRAWITEM:
        if (metrics_ != nullptr && handle_list_owner_draw(message, lparam, *metrics_)) return TRUE;
        break;
      case WM_SYSCOMMAND:
        if (handle_log_folder_command(window_, wparam)) return 0;
        break;
      case WM_TIMER:
        if (wparam == kSizeTimer) keep_on_top();
        return 0;
      case WM_DESTROY:
        KillTimer(window_, kSizeTimer);
        // The Macros tab goes before its page: its controller's worker posts to the tab's panel.
        macros_.reset();
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = window_owner<HomeWindow>(window, message, lparam);
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCCREATE) self->window_ = window;
    return self->handle(message, wparam, lparam);
  }

  GlobalVars& gv_;
  const Platform& pf_;
  const Deployment& dep_;
  HomePage home_;
  std::wstring title_;
  std::unique_ptr<Metrics> metrics_;
  COLORREF page_colour_ = 0;
  GdiObject page_brush_;
  HWND window_ = nullptr;
  HWND tabs_ = nullptr;
  std::array<HWND, 3> pages_{};
  HWND pcname_ = nullptr;
  HWND ip_radio_ = nullptr;
  HWND hash_radio_ = nullptr;
  HWND ip_text_ = nullptr;
  HWND static_ip_note_ = nullptr;
  HWND recommended_note_ = nullptr;
  std::unique_ptr<PCSettingsPanel> settings_;
  std::unique_ptr<MacrosTab> macros_;
};

}  // namespace

void display_homepage(GlobalVars& gv, const Platform& pf, const Deployment& dep) {
  HomeWindow window(gv, pf, dep);
  window.run();
}

}  // namespace quillane::win32
