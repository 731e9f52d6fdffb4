#include "setup/win32/home_window.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <memory>

#include "macro/macros_view_win32.h"
#include "platform/win32/wide.h"
#include "platform/win32/window_class.h"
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

// The tab control's display area, where the pages lie, in its client coordinates.
RECT display_area(HWND tabs) {
  RECT area;
  GetClientRect(tabs, &area);
  SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  return area;
}

// The tab control comes before the pages in the z-order, so that Tab reaches the strip before a page's
// controls, as the eye does. Lying above the pages, it lets clicks on its display area through to them and
// never paints over them.
LRESULT CALLBACK tabs_proc(HWND tabs, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  switch (message) {
    case WM_NCHITTEST: {
      POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      ScreenToClient(tabs, &point);
      RECT area = display_area(tabs);
      if (PtInRect(&area, point)) return HTTRANSPARENT;
      break;
    }
    case WM_PAINT: {
      RECT area = display_area(tabs);
      ValidateRect(tabs, &area);
      break;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(tabs, tabs_proc, 0);
      break;
    default:
      break;
  }
  return DefSubclassProc(tabs, message, wparam, lparam);
}

class HomeWindow final : public HomeView {
 public:
  HomeWindow(GlobalVars& gv, const Platform& pf, const Deployment& dep)
      : gv_(gv), pf_(pf), dep_(dep), home_(gv, pf, dep), title_(to_wide(window_title(gv))) {}

  void run() {
    register_window_class(kClass, owned_window_procedure<HomeWindow>, GetSysColorBrush(COLOR_BTNFACE), true);
    register_window_class(kPageClass, page_proc, nullptr);
    if (window_.create(WS_EX_CONTROLPARENT, kClass, title_.c_str(), kStyle, {0, 0, kWidth, kHeight}, nullptr,
                       this) == nullptr) {
      report_os_error("CreateWindowExW(home)", GetLastError());
      return;
    }
    dpi_ = GetDpiForWindow(window_.get());
    place_window(window_.get(), dpi_, kWidth, kHeight, 200, 175);
    build();
    add_log_folder_item(window_.get());
    keep_on_top();
    SetTimer(window_.get(), kSizeTimer, kSizePeriodMs, nullptr);
    ShowWindow(window_.get(), SW_SHOW);
    SetForegroundWindow(window_.get());
    SetFocus(pcname_);
    run_message_loop();
  }

  std::string pcname_text() const override { return to_utf8(window_text(pcname_)); }
  void show_ip_text(const std::string& text) override { SetWindowTextW(ip_text_, to_wide(text).c_str()); }
  void show_notes(bool static_ip_note, bool recommended_note) override {
    ShowWindow(static_ip_note_, static_ip_note ? SW_SHOW : SW_HIDE);
    ShowWindow(recommended_note_, recommended_note ? SW_SHOW : SW_HIDE);
  }
  void close() override { PostMessageW(window_.get(), WM_CLOSE, 0, 0); }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) window_.adopt(window);
    if (focus_.handle(window, message, wparam)) return 0;
    switch (message) {
      case WM_COMMAND:
        return on_command(wparam, lparam);
      case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        if (header->hwndFrom == tabs_ && header->code == TCN_SELCHANGE)
          show_page(static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0)));
        return 0;
      }
      case kSwitchTabMessage:
        switch_tab(wparam != 0);
        return TRUE;
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLORBTN:
        // Controls on the home window itself keep the face colour; those on pages take the page colour.
        if (GetParent(reinterpret_cast<HWND>(lparam)) != window) return on_colour(wparam, lparam);
        break;
      case WM_MEASUREITEM:
      case WM_DRAWITEM:
        if (metrics_ != nullptr && handle_list_owner_draw(message, lparam, *metrics_)) return TRUE;
        break;
      case WM_SYSCOMMAND:
        if (handle_log_folder_command(window, wparam)) return 0;
        break;
      case WM_TIMER:
        if (wparam == kSizeTimer) keep_on_top();
        return 0;
      case WM_CLOSE:
        // Not while an action waits for the web service or shows its box: the action goes on with this
        // window when it returns (a login would open the home window after all).
        if (busy_) return 0;
        break;
      case WM_DPICHANGED:
        on_dpi_changed(take_suggested_rect(window, wparam, lparam));
        return 0;
      case WM_DESTROY:
        KillTimer(window, kSizeTimer);
        // The Macros tab goes before its page: its controller's worker posts to the tab's panel.
        macros_.reset();
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

 private:
  // What the operator sees on the Client Setup tab, kept across a new layout.
  struct ClientSetupState {
    std::wstring pcname;
    std::wstring ip_text;
    bool ip_checked = false;
    bool hash_checked = false;
    bool static_ip_note = false;
    bool recommended_note = false;
  };

  // The tab strip and its pages, then "Restart Service". Made anew at each DPI but for the Macros page,
  // whose tab keeps its controller (and a recording under way) and lays itself out again.
  void build(const ClientSetupState* state = nullptr) {
    HWND window = window_.get();
    settings_.reset();
    for (HWND old : {tabs_, pages_[0], pages_[1], restart_}) {
      if (old != nullptr) DestroyWindow(old);
    }
    metrics_ = std::make_unique<Metrics>(dpi_);
    const Metrics& m = *metrics_;
    const int margin = m.px(10);
    const int restart_w = m.button_width(L"Restart Service");
    const int restart_top = m.px(kHeight) - margin - m.button_height();
    tabs_ = make_control(window, m, WC_TABCONTROLW, L"", WS_TABSTOP | WS_CLIPSIBLINGS, kTabsId,
                         {margin, margin, m.px(kWidth) - margin, restart_top - margin});
    SetWindowSubclass(tabs_, tabs_proc, 0, 0);
    SendMessageW(tabs_, TCM_SETPADDING, 0, MAKELPARAM(m.px(kPadX), m.px(kPadY)));
    page_colour_ = page_colour(tabs_);
    page_brush_.reset(CreateSolidBrush(page_colour_));
    for (int i = 0; i < 3; ++i) {
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<wchar_t*>(kTabNames[i]);
      SendMessageW(tabs_, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(shown_page_), 0);
    RECT page_area;
    GetWindowRect(tabs_, &page_area);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&page_area), 2);
    SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page_area));
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (i == 2 && pages_[i] != nullptr) {
        MoveWindow(pages_[i], page_area.left, page_area.top, page_area.right - page_area.left,
                   page_area.bottom - page_area.top, TRUE);
        SetWindowLongPtrW(pages_[i], GWLP_USERDATA, static_cast<LONG_PTR>(page_colour_));
        continue;
      }
      pages_[i] =
          CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, kTabNames[i],
                          // Not WS_CLIPCHILDREN: a group box does not paint its inside, the page does.
                          WS_CHILD | (static_cast<int>(i) == shown_page_ ? WS_VISIBLE : 0), page_area.left,
                          page_area.top, page_area.right - page_area.left, page_area.bottom - page_area.top,
                          window, nullptr, GetModuleHandleW(nullptr), nullptr);
      if (pages_[i] == nullptr) {
        report_os_error("CreateWindowExW(page)", GetLastError());
        continue;
      }
      // The page's colour, for its own painting.
      SetWindowLongPtrW(pages_[i], GWLP_USERDATA, static_cast<LONG_PTR>(page_colour_));
    }

    build_client_setup(state);
    if (pages_[1] != nullptr) settings_ = std::make_unique<PCSettingsPanel>(pages_[1], m, gv_, pf_);
    // The Macros tab has a controller of its own beside the program's headless one.
    if (pages_[2] != nullptr && macros_ == nullptr)
      macros_ = create_macros_tab(pages_[2], gv_, pf_, dep_, busy_);
    if (macros_ != nullptr) macros_->resize();
    restart_ = make_control(window, m, WC_BUTTONW, L"Restart Service", WS_TABSTOP | BS_PUSHBUTTON, kRestartId,
                            {m.px(kWidth) - margin - restart_w, restart_top, m.px(kWidth) - margin,
                             restart_top + m.button_height()});
    // The z-order is the Tab order: the strip, the pages, then the button (the Macros page was made first).
    HWND after = HWND_TOP;
    for (HWND next : {tabs_, pages_[0], pages_[1], pages_[2], restart_}) {
      if (next == nullptr) continue;
      SetWindowPos(next, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      after = next;
    }
    focus_.set_initial(pcname_);
  }

  void build_client_setup(const ClientSetupState* state) {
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
    pcname_ = make_field(page, m, state != nullptr ? state->pcname : to_wide(home_.initial_pcname()), 0,
                         kPcNameId, {left, y, right, y + m.field_height()});
    y += m.field_height() + m.px(12);

    // The "PC ID" group: a grid of a radio button and its read-only field per mode, each with a note under
    // it. The two radios are made one after the other, so that they are one group of their own for the
    // arrow keys, with one tab stop (the checked one); the fields start the next group.
    const int group_top = y;
    HWND group = make_control(page, m, WC_BUTTONW, L"PC ID", BS_GROUPBOX, -1, {left, y, right, y});
    const int inner_left = left + margin;
    const int inner_right = right - margin;
    const int radio_extra = GetSystemMetricsForDpi(SM_CXMENUCHECK, m.dpi()) + m.px(8);
    const int column2 =
        inner_left + std::max(m.text_width(L"IP Address"), m.text_width(L"PC Hash")) + radio_extra;
    const int ip_row = y + m.line() + m.px(8);
    const int ip_note_row = ip_row + m.field_height() + m.px(2);
    const int hash_row = ip_note_row + m.line() + m.px(8);
    const int hash_note_row = hash_row + m.field_height() + m.px(2);
    ip_radio_ = make_control(page, m, WC_BUTTONW, L"IP Address", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON,
                             kIpAddressRadioId, {inner_left, ip_row, column2, ip_row + m.field_height()});
    hash_radio_ = make_control(page, m, WC_BUTTONW, L"PC Hash", BS_AUTORADIOBUTTON, kPcHashRadioId,
                               {inner_left, hash_row, column2, hash_row + m.field_height()});
    ip_text_ = make_field(page, m, state != nullptr ? state->ip_text : L"", WS_GROUP | ES_READONLY, kIpTextId,
                          {column2, ip_row, inner_right, ip_row + m.field_height()});
    static_ip_note_ = make_control(page, m, WC_STATICW, to_wide(kStaticIpNote), SS_LEFT, kStaticIpNoteId,
                                   {inner_left, ip_note_row, inner_right, ip_note_row + m.line()});
    make_field(page, m, to_wide(kHashText), ES_READONLY, kHashTextId,
               {column2, hash_row, inner_right, hash_row + m.field_height()});
    recommended_note_ =
        make_control(page, m, WC_STATICW, to_wide(kRecommendedNote), SS_LEFT, kRecommendedNoteId,
                     {inner_left, hash_note_row, inner_right, hash_note_row + m.line()});
    y = hash_note_row + m.line() + margin;
    SetWindowPos(group, nullptr, 0, 0, right - left, y - group_top, SWP_NOMOVE | SWP_NOZORDER);

    if (state != nullptr) {
      check_radios(state->ip_checked, state->hash_checked);
      show_notes(state->static_ip_note, state->recommended_note);
    } else {
      const std::string& mode = home_.initial_mode();
      check_radios(mode == "ipaddress", mode == "pchash");
      home_.update_entry_states(*this, mode);
    }

    y += m.px(10);
    const int save_w = m.button_width(L"Save Changes");
    save_ = make_control(page, m, WC_BUTTONW, L"Save Changes", WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, kSaveId,
                         {right - save_w, y, right, y + m.button_height()});
  }

  // A checked radio button carries its group's tab stop; with neither checked, the first one does.
  void check_radios(bool ip, bool hash) {
    SendMessageW(ip_radio_, BM_SETCHECK, ip ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageW(hash_radio_, BM_SETCHECK, hash ? BST_CHECKED : BST_UNCHECKED, 0);
    auto tab_stop = [](HWND radio, bool on) {
      LONG style = GetWindowLongW(radio, GWL_STYLE);
      SetWindowLongW(radio, GWL_STYLE, on ? style | WS_TABSTOP : style & ~WS_TABSTOP);
    };
    tab_stop(ip_radio_, ip || !hash);
    tab_stop(hash_radio_, hash);
  }

  // Windows suggested the rectangle (already taken): fonts, paddings and sizes follow the new DPI, and so
  // does the size keeper. What the operator typed or chose stays, and so does the focus.
  void on_dpi_changed(UINT dpi) {
    HWND window = window_.get();
    HWND focus = GetFocus();
    HWND focus_parent = focus != nullptr ? GetParent(focus) : nullptr;
    const int focus_id = focus != nullptr && IsChild(window, focus) ? GetDlgCtrlID(focus) : 0;
    ClientSetupState state{window_text(pcname_),
                           window_text(ip_text_),
                           SendMessageW(ip_radio_, BM_GETCHECK, 0, 0) == BST_CHECKED,
                           SendMessageW(hash_radio_, BM_GETCHECK, 0, 0) == BST_CHECKED,
                           IsWindowVisible(static_ip_note_) != FALSE,
                           IsWindowVisible(recommended_note_) != FALSE};
    const bool focus_in_macros = focus_parent != nullptr && pages_[2] != nullptr && IsChild(pages_[2], focus);
    dpi_ = dpi;
    keep_on_top();
    build(&state);
    if (focus_in_macros) {
      SetFocus(focus);
    } else if (focus_id > 0) {
      HWND found = GetDlgItem(window, focus_id);
      for (std::size_t i = 0; found == nullptr && i < 2; ++i)
        if (pages_[i] != nullptr) found = GetDlgItem(pages_[i], focus_id);
      if (found != nullptr) SetFocus(found);
    }
  }

  // The size is set again every second; the position stays where the operator put the window.
  void keep_on_top() { size_window(window_.get(), dpi_, kWidth, kHeight); }

  void show_page(int index) {
    shown_page_ = index;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (pages_[i] != nullptr) ShowWindow(pages_[i], static_cast<int>(i) == index ? SW_SHOW : SW_HIDE);
    }
  }

  // Ctrl+Tab and Ctrl+Shift+Tab, as in every tabbed window. The keyboard moves to the strip when it was on
  // the page that is now hidden.
  void switch_tab(bool forward) {
    const int count = static_cast<int>(pages_.size());
    const int index = (shown_page_ + (forward ? 1 : count - 1)) % count;
    SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    HWND focus = GetFocus();
    const bool on_page =
        focus != nullptr && pages_[shown_page_] != nullptr && IsChild(pages_[shown_page_], focus);
    show_page(index);
    if (on_page) SetFocus(tabs_);
  }

  LRESULT on_command(WPARAM wparam, LPARAM lparam) {
    if (settings_ != nullptr && settings_->handle(WM_COMMAND, wparam, lparam)) return 0;
    if (HIWORD(wparam) != BN_CLICKED) return 0;
    switch (LOWORD(wparam)) {
      case kIpAddressRadioId:
        check_radios(true, false);
        home_.update_entry_states(*this, "ipaddress");
        break;
      case kPcHashRadioId:
        check_radios(false, true);
        home_.update_entry_states(*this, "pchash");
        break;
      case kSaveId: {
        // One call at a time: the box of the first one runs a message loop of its own.
        BusyAction action(busy_, pf_.dialogs, window_.get(), {save_, restart_});
        if (action.started()) home_.save_data(*this);
        break;
      }
      case kRestartId:
        if (!busy_) home_.restartservice();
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
    if (lstrcmpiW(cls, WC_EDITW) == 0)
      return DefWindowProcW(window_.get(), WM_CTLCOLORSTATIC, wparam, lparam);
    int id = GetDlgCtrlID(control);
    if (id == kStaticIpNoteId) SetTextColor(dc, kRed);
    if (id == kRecommendedNoteId) SetTextColor(dc, kBlue);
    SetBkColor(dc, page_colour_);
    return reinterpret_cast<LRESULT>(page_brush_.get());
  }

  GlobalVars& gv_;
  const Platform& pf_;
  const Deployment& dep_;
  HomePage home_;
  std::wstring title_;
  std::unique_ptr<Metrics> metrics_;
  COLORREF page_colour_ = 0;
  GdiObject page_brush_;
  OwnedWindow window_;
  FocusKeeper focus_;
  UINT dpi_ = 96;
  int shown_page_ = 0;
  bool busy_ = false;
  HWND tabs_ = nullptr;
  std::array<HWND, 3> pages_{};
  HWND pcname_ = nullptr;
  HWND ip_radio_ = nullptr;
  HWND hash_radio_ = nullptr;
  HWND ip_text_ = nullptr;
  HWND static_ip_note_ = nullptr;
  HWND recommended_note_ = nullptr;
  HWND save_ = nullptr;
  HWND restart_ = nullptr;
  std::unique_ptr<PCSettingsPanel> settings_;
  std::unique_ptr<MacrosTab> macros_;
};

}  // namespace

void display_homepage(GlobalVars& gv, const Platform& pf, const Deployment& dep) {
  HomeWindow window(gv, pf, dep);
  window.run();
}

}  // namespace quillane::win32
