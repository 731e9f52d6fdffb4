#include "macro/macros_view_win32.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/win32/window_class.h"
#include "shared/diag.h"
#include "shared/failure.h"

namespace quillane::win32 {
namespace {

constexpr wchar_t kPanelClass[] = L"QuillaneMacrosPanel";
constexpr UINT kRunPosted = WM_APP + 1;
constexpr int kListId = 101;
constexpr int kRecordId = 102;
constexpr int kPlayId = 103;
constexpr COLORREF kRed = RGB(0xD0, 0x00, 0x00);

// Paddings in pixels at 96 DPI.
constexpr int kMargin = 10;
constexpr int kGap = 6;
constexpr int kPadX = 10;
constexpr int kPadY = 5;
// What a push button and a drop-down list draw around their text besides the padding.
constexpr int kButtonFrame = 6;
constexpr int kListFrame = 3;

}  // namespace

// The view side of the tab: the panel window, its controls, and the tasks the worker posts.
class MacrosPanel final : public MacroView {
 public:
  MacrosPanel(HWND parent, Dialogs& dialogs, bool& busy)
      : gui_thread_(GetCurrentThreadId()), dialogs_(dialogs), busy_(busy) {
    register_window_class(kPanelClass, owned_window_procedure<MacrosPanel>,
                          reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    RECT client{};
    GetClientRect(parent, &client);
    // Should a later step throw, the member destroys the window and no message of it reaches this object.
    if (panel_.create(WS_EX_CONTROLPARENT, kPanelClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, client,
                      parent, this) == nullptr)
      throw Failure("The Macros panel cannot be made (Windows error " + std::to_string(GetLastError()) + ")");
    take_dpi();
    label_ = control(L"STATIC", L"Select Macro", SS_LEFT, 0);
    status_ = control(L"STATIC", L"", SS_RIGHT, 0);
    list_ = control(WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kListId);
    record_ = control(L"BUTTON", L"Record", BS_PUSHBUTTON | WS_TABSTOP, kRecordId);
    play_ = control(L"BUTTON", L"Play", BS_PUSHBUTTON | WS_TABSTOP, kPlayId);
    SetWindowSubclass(list_, list_proc, 0, reinterpret_cast<DWORD_PTR>(this));
    layout();
  }

  ~MacrosPanel() override {
    // Tasks still queued die with the panel.
    MSG msg;
    while (PeekMessageW(&msg, panel_.get(), kRunPosted, kRunPosted, PM_REMOVE))
      delete reinterpret_cast<std::function<void()>*>(msg.lParam);
    RemoveWindowSubclass(list_, list_proc, 0);
    panel_.reset();
    if (font_ != nullptr) DeleteObject(font_);
  }
  MacrosPanel(const MacrosPanel&) = delete;
  MacrosPanel& operator=(const MacrosPanel&) = delete;

  void attach(MacroApplication& controller) { controller_ = &controller; }
  HWND window() const { return panel_.get(); }

  void fit_parent() {
    RECT client{};
    GetClientRect(GetParent(panel_.get()), &client);
    MoveWindow(panel_.get(), 0, 0, client.right, client.bottom, TRUE);
  }

  // MacroView
  void set_items(const std::vector<std::string>& items) override {
    // The chosen name stays chosen when the new list still offers it.
    std::wstring chosen = selected_text();
    SendMessageW(list_, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items)
      SendMessageW(list_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(to_wide(item).c_str()));
    // Compared exactly: CB_FINDSTRINGEXACT ignores case, and "Macro" and "macro" are two macro files' names.
    for (std::size_t i = 0; !chosen.empty() && i < items.size(); ++i) {
      if (to_wide(items[i]) != chosen) continue;
      SendMessageW(list_, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      break;
    }
  }
  void set_record_button(const std::string& text, bool enabled) override {
    set_button(record_, text, enabled);
  }
  void set_play_button(const std::string& text, bool enabled) override { set_button(play_, text, enabled); }
  void set_status(const std::string& text) override {
    SetWindowTextW(status_, to_wide(text).c_str());
    layout();
  }
  bool on_gui_thread() const override { return GetCurrentThreadId() == gui_thread_; }
  void post(std::function<void()> task) override {
    auto* posted = new std::function<void()>(std::move(task));
    if (!PostMessageW(panel_.get(), kRunPosted, 0, reinterpret_cast<LPARAM>(posted))) {
      report_os_error("PostMessageW", GetLastError());
      delete posted;
    }
  }

 private:
  friend LRESULT CALLBACK owned_window_procedure<MacrosPanel>(HWND, UINT, WPARAM, LPARAM);

  // The DPI of the panel and the message font at it; again when the window moves to another DPI.
  void take_dpi() {
    dpi_ = GetDpiForWindow(panel_.get());
    if (dpi_ == 0) dpi_ = 96;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    HFONT old = font_;
    font_ = SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi_)
                ? CreateFontIndirectW(&metrics.lfMessageFont)
                : nullptr;
    for (HWND hwnd : {label_, status_, list_, record_, play_}) {
      if (hwnd != nullptr && font_ != nullptr)
        SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
    if (old != nullptr) DeleteObject(old);
  }

  HWND control(const wchar_t* kind, const wchar_t* text, DWORD style, int id) {
    HWND hwnd = CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, panel_.get(),
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                nullptr);
    if (hwnd == nullptr) throw Failure("A control of the Macros tab cannot be made");
    if (font_ != nullptr) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return hwnd;
  }

  int scaled(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi_), 96); }

  SIZE text_size(const std::wstring& text) const {
    HDC dc = GetDC(panel_.get());
    HGDIOBJ old = SelectObject(dc, font_ != nullptr ? font_ : GetStockObject(DEFAULT_GUI_FONT));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(panel_.get(), dc);
    return size;
  }

  std::wstring window_text(HWND hwnd) const {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
  }

  std::wstring selected_text() const {
    LRESULT index = SendMessageW(list_, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return {};
    LRESULT length = SendMessageW(list_, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(list_, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
  }

  void set_button(HWND button, const std::string& text, bool enabled) {
    SetWindowTextW(button, to_wide(text).c_str());
    EnableWindow(button, enabled ? TRUE : FALSE);
  }

  // Top to bottom: the label with the status at its right, the list across the full width, then Record and
  // Play side by side at the left. Each button is wide enough for both of its texts, so it never jumps.
  void layout() {
    if (play_ == nullptr) return;  // WM_SIZE comes while the panel is made
    RECT client{};
    GetClientRect(panel_.get(), &client);
    const int margin = scaled(kMargin), gap = scaled(kGap);
    const int width = std::max<int>(client.right - 2 * margin, 0);
    SIZE label = text_size(window_text(label_));
    MoveWindow(label_, margin, margin, label.cx, label.cy, TRUE);
    const int status_left = margin + label.cx + gap;
    MoveWindow(status_, status_left, margin, std::max(margin + width - status_left, 0), label.cy, TRUE);

    const int list_top = margin + label.cy + gap;
    const int field = label.cy + 2 * scaled(kPadY);
    SendMessageW(list_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
    // The height of a drop-down list includes its open list.
    MoveWindow(list_, margin, list_top, width, field + scaled(200), TRUE);
    RECT list_rect{};
    GetWindowRect(list_, &list_rect);
    const int list_height = list_rect.bottom - list_rect.top;
    const int closed_height =
        SendMessageW(list_, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0) + 2 * scaled(kListFrame);

    const int buttons_top = list_top + std::min(list_height, closed_height) + gap;
    const int button_height = label.cy + 2 * scaled(kPadY) + scaled(kButtonFrame);
    auto button_width = [&](const wchar_t* a, const wchar_t* b) {
      return std::max(text_size(a).cx, text_size(b).cx) + 2 * scaled(kPadX) + 2 * scaled(kButtonFrame);
    };
    const int record_width = button_width(L"Record", L"Stop/Save");
    MoveWindow(record_, margin, buttons_top, record_width, button_height, TRUE);
    MoveWindow(play_, margin + record_width + gap, buttons_top, button_width(L"Play", L"Stop"), button_height,
               TRUE);
  }

  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_NCCREATE:
        panel_.adopt(hwnd);
        break;
      case WM_SIZE:
        layout();
        return 0;
      case WM_DPICHANGED_AFTERPARENT:
        take_dpi();
        layout();
        return 0;
      case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, reinterpret_cast<HWND>(lparam) == status_ ? kRed : GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      case WM_COMMAND:
        if (controller_ == nullptr) break;
        if (LOWORD(wparam) == kRecordId && HIWORD(wparam) == BN_CLICKED) {
          controller_->start_record();
        } else if (LOWORD(wparam) == kPlayId && HIWORD(wparam) == BN_CLICKED) {
          controller_->start_playback();
        } else if (LOWORD(wparam) == kListId && HIWORD(wparam) == CBN_SELCHANGE) {
          controller_->on_combobox_selected(to_utf8(selected_text()));
        }
        return 0;
      case kRunPosted: {
        auto* task = reinterpret_cast<std::function<void()>*>(lparam);
        (*task)();
        delete task;
        return 0;
      }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  // The press of the left button on the list refreshes its names before the list opens; the window does not
  // respond while the web service answers.
  static LRESULT CALLBACK list_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                    DWORD_PTR data) {
    auto* self = reinterpret_cast<MacrosPanel*>(data);
    if ((message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) && self->controller_ != nullptr) {
      // A "Session Expired" box runs a message loop of its own, in which another press would start a
      // second request and a second box: while one runs, a press does nothing, not even open the list.
      if (self->busy_) return 0;
      self->refresh_list();
    }
    return DefSubclassProc(hwnd, message, wparam, lparam);
  }

  // The refresh as the home window's other actions run theirs: its boxes belong to the home window, which
  // takes no input while one is open, and the tab's controls are disabled until the answer is in.
  void refresh_list() {
    struct Busy {
      explicit Busy(MacrosPanel& panel) : panel_(panel) {
        panel_.busy_ = true;
        panel_.dialogs_.set_owner(GetAncestor(panel_.panel_.get(), GA_ROOT));
        for (HWND control : {panel_.list_, panel_.record_, panel_.play_}) {
          if (!IsWindowEnabled(control)) continue;
          EnableWindow(control, FALSE);
          disabled_.push_back(control);
        }
      }
      ~Busy() {
        for (HWND control : disabled_) EnableWindow(control, TRUE);
        panel_.dialogs_.set_owner(nullptr);
        panel_.busy_ = false;
      }
      MacrosPanel& panel_;
      std::vector<HWND> disabled_;
    } busy(*this);
    controller_->refresh_combobox();
  }

  DWORD gui_thread_;
  Dialogs& dialogs_;
  bool& busy_;
  UINT dpi_ = 96;
  HFONT font_ = nullptr;
  OwnedWindow panel_;
  HWND label_ = nullptr;
  HWND status_ = nullptr;
  HWND list_ = nullptr;
  HWND record_ = nullptr;
  HWND play_ = nullptr;
  MacroApplication* controller_ = nullptr;
};

MacrosTab::MacrosTab(HWND parent, GlobalVars& gv, const Platform& pf, const Deployment& dep, bool& busy)
    : panel_(std::make_unique<MacrosPanel>(parent, pf.dialogs, busy)),
      controller_(std::make_unique<MacroApplication>(gv, pf, dep, *panel_)) {
  panel_->attach(*controller_);
}

MacrosTab::~MacrosTab() {
  // The controller first: its worker may still post to the panel until it is gone.
  controller_.reset();
  panel_.reset();
}

HWND MacrosTab::panel() const { return panel_->window(); }

void MacrosTab::resize() { panel_->fit_parent(); }

std::unique_ptr<MacrosTab> create_macros_tab(HWND parent, GlobalVars& gv, const Platform& pf,
                                             const Deployment& dep, bool& busy) {
  try {
    return std::make_unique<MacrosTab>(parent, gv, pf, dep, busy);
  } catch (const Failure& failure) {
    diag(failure.what());
    return nullptr;
  }
}

}  // namespace quillane::win32
