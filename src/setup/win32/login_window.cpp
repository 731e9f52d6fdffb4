#include "setup/win32/login_window.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <memory>

#include "platform/win32/wide.h"
#include "platform/win32/window_class.h"
#include "setup/quillane.h"
#include "setup/win32/confirm_dialog.h"
#include "setup/win32/ui.h"

namespace quillane::win32 {
namespace {

constexpr wchar_t kClass[] = L"QuillaneLogin";
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int kWidth = 300;
constexpr int kHeight = 330;
// Control identifiers start above IDOK and IDCANCEL, which Enter and Esc send: neither starts a login.
constexpr int kUsernameId = 101;
constexpr int kPasswordId = 102;
constexpr int kLoginId = 103;
constexpr int kErrorId = 104;
constexpr int kFooterId = 105;
constexpr wchar_t kFooter[] = L"\u00A9 2024 Quillane. All rights reserved.";

// The Login button never becomes the default button: the dialog keys make a push button that takes the
// focus the default one (drawn with a heavy frame, pressed by Enter), and Enter must never start a login.
LRESULT CALLBACK never_default_proc(HWND button, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                    DWORD_PTR) {
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case BM_SETSTYLE:
      if ((wparam & BS_TYPEMASK) == BS_DEFPUSHBUTTON) wparam = (wparam & ~BS_TYPEMASK) | BS_PUSHBUTTON;
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(button, never_default_proc, 0);
      break;
    default:
      break;
  }
  return DefSubclassProc(button, message, wparam, lparam);
}

class LoginWindow final : public LoginView {
 public:
  LoginWindow(GlobalVars& gv, const Platform& pf, const Deployment& dep)
      : pf_(pf), login_(gv, pf, dep), title_(to_wide(window_title(gv))) {}

  bool run() {
    register_window_class(kClass, owned_window_procedure<LoginWindow>, GetSysColorBrush(COLOR_BTNFACE), true);
    if (window_.create(WS_EX_CONTROLPARENT, kClass, title_.c_str(), kStyle, {0, 0, kWidth, kHeight}, nullptr,
                       this) == nullptr) {
      report_os_error("CreateWindowExW(login)", GetLastError());
      return false;
    }
    dpi_ = GetDpiForWindow(window_.get());
    place_window(window_.get(), dpi_, kWidth, kHeight, kWidth / 2, kHeight / 2);
    build();
    ShowWindow(window_.get(), SW_SHOW);
    SetForegroundWindow(window_.get());
    SetFocus(first_field());
    run_message_loop();
    return logged_in_;
  }

  std::string username_text() const override { return to_utf8(window_text(username_)); }
  std::string password_text() const override { return to_utf8(window_text(password_)); }
  void show_error(const std::string& text) override { SetWindowTextW(error_, to_wide(text).c_str()); }
  std::optional<Confirmation> confirm(const std::string& message) override {
    return custom_confirm_action(window_.get(), message);
  }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) window_.adopt(window);
    if (focus_.handle(window, message, wparam)) return 0;
    switch (message) {
      case WM_COMMAND:
        // Only the button starts a login (a click or Space): Enter sends IDOK, which is no control here.
        if (LOWORD(wparam) == kLoginId && HIWORD(wparam) == BN_CLICKED) on_login();
        return 0;
      case WM_CTLCOLORSTATIC: {
        auto dc = reinterpret_cast<HDC>(wparam);
        int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
        if (id == kErrorId) SetTextColor(dc, kRed);
        if (id == kFooterId) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        if (id == kErrorId || id == kFooterId) {
          SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
          return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
      }
      case WM_CLOSE:
        // Not while an action waits for the web service or shows its box: the action goes on with this
        // window when it returns (a login would open the home window after all).
        if (busy_) return 0;
        break;
      case WM_DPICHANGED:
        on_dpi_changed(take_suggested_rect(window, wparam, lparam));
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

 private:
  HWND first_field() const { return IsWindowEnabled(username_) ? username_ : password_; }

  // The "Login" group 15 units from the window's edges, its controls 10 units inside it, the footer
  // centred at the bottom. Made anew at each DPI; the texts typed so far are kept.
  void build(const std::wstring& username = {}, const std::wstring& password = {},
             const std::wstring& error = {}) {
    HWND window = window_.get();
    destroy_children(window);
    metrics_ = std::make_unique<Metrics>(dpi_);
    const Metrics& m = *metrics_;
    const int edge = m.px(15);
    const int inset = m.px(10);
    const int group_left = edge;
    const int group_right = m.px(kWidth) - edge;
    const int left = group_left + inset;
    const int right = group_right - inset;

    HWND group =
        make_control(window, m, WC_BUTTONW, L"Login", BS_GROUPBOX, -1, {group_left, edge, group_right, edge});
    int y = edge + m.line() + m.px(8);
    make_control(window, m, WC_STATICW, L"Username", SS_LEFT, -1, {left, y, right, y + m.line()});
    y += m.line() + m.px(4);
    std::wstring shown = username.empty() ? to_wide(login_.initial_username()) : username;
    username_ = make_field(window, m, shown, login_.username_editable() ? 0 : WS_DISABLED, kUsernameId,
                           {left, y, right, y + m.field_height()});
    y += m.field_height() + m.px(10);
    make_control(window, m, WC_STATICW, L"Password", SS_LEFT, -1, {left, y, right, y + m.line()});
    y += m.line() + m.px(4);
    password_ =
        make_field(window, m, password, ES_PASSWORD, kPasswordId, {left, y, right, y + m.field_height()});
    SendMessageW(password_, EM_SETPASSWORDCHAR, L'*', 0);
    y += m.field_height() + m.px(14);
    login_button_ = make_control(window, m, WC_BUTTONW, L"Login", WS_TABSTOP | BS_PUSHBUTTON, kLoginId,
                                 {left, y, right, y + m.button_height()});
    SetWindowSubclass(login_button_, never_default_proc, 0, 0);
    y += m.button_height() + m.px(8);
    error_ = make_control(window, m, WC_STATICW, error, SS_LEFT | SS_NOPREFIX, kErrorId,
                          {left, y, right, y + m.line()});
    y += m.line() + inset;
    SetWindowPos(group, nullptr, 0, 0, group_right - group_left, y - edge, SWP_NOMOVE | SWP_NOZORDER);

    const int footer_top = m.px(kHeight) - edge - m.line();
    make_control(window, m, WC_STATICW, kFooter, SS_CENTER | SS_NOPREFIX, kFooterId,
                 {0, footer_top, m.px(kWidth), footer_top + m.line()});
    focus_.set_initial(first_field());
  }

  // Windows suggested the rectangle (already taken); the client area and every control follow the new DPI.
  void on_dpi_changed(UINT dpi) {
    HWND focus = GetFocus();
    const int focus_id = focus != nullptr && IsChild(window_.get(), focus) ? GetDlgCtrlID(focus) : 0;
    const std::wstring username = window_text(username_);
    const std::wstring password = window_text(password_);
    const std::wstring error = window_text(error_);
    dpi_ = dpi;
    size_window(window_.get(), dpi_, kWidth, kHeight);
    build(username, password, error);
    if (focus_id > 0) SetFocus(GetDlgItem(window_.get(), focus_id));
  }

  void on_login() {
    // The button is disabled meanwhile; a box of the login (or the confirmation dialog) belongs to this
    // window.
    BusyAction action(busy_, pf_.dialogs, window_.get(), {login_button_});
    if (!action.started()) return;
    if (login_.check_login(*this)) logged_in_ = true;
    if (logged_in_) DestroyWindow(window_.get());
  }

  const Platform& pf_;
  Login login_;
  std::wstring title_;
  std::unique_ptr<Metrics> metrics_;
  OwnedWindow window_;
  FocusKeeper focus_;
  UINT dpi_ = 96;
  HWND username_ = nullptr;
  HWND password_ = nullptr;
  HWND login_button_ = nullptr;
  HWND error_ = nullptr;
  bool busy_ = false;
  bool logged_in_ = false;
};

}  // namespace

bool displaylogin(GlobalVars& gv, const Platform& pf, const Deployment& dep) {
  LoginWindow window(gv, pf, dep);
  return window.run();
}

}  // namespace quillane::win32
