#include "setup/win32/login_window.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <memory>

#include "platform/win32/wide.h"
#include "platform/win32/window_owner.h"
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

class LoginWindow final : public LoginView {
 public:
  LoginWindow(GlobalVars& gv, const Platform& pf, const Deployment& dep)
      : login_(gv, pf, dep), title_(to_wide(window_title(gv))) {}

  bool run() {
    register_class();
    window_ =
        CreateWindowExW(WS_EX_CONTROLPARENT, kClass, title_.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                        kWidth, kHeight, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) {
      report_os_error("CreateWindowExW(login)", GetLastError());
      return false;
    }
    metrics_ = std::make_unique<Metrics>(GetDpiForWindow(window_));
    place_window(window_, kWidth, kHeight, kWidth / 2, kHeight / 2);
    build();
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    SetFocus(IsWindowEnabled(username_) ? username_ : password_);
    run_message_loop();
    return logged_in_;
  }

  std::string username_text() const override { return to_utf8(window_text(username_)); }
  std::string password_text() const override { return to_utf8(window_text(password_)); }
  void show_error(const std::string& text) override { SetWindowTextW(error_, to_wide(text).c_str()); }
  std::optional<Confirmation> confirm(const std::string& message) override {
    return custom_confirm_action(window_, message);
  }

 private:
  static void register_class() {
    static const bool registered = [] {
      WNDCLASSEXW cls{};
      cls.cbSize = sizeof(cls);
      cls.lpfnWndProc = window_proc;
      cls.hInstance = GetModuleHandleW(nullptr);
      cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      cls.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
      cls.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
      cls.lpszClassName = kClass;
      if (RegisterClassExW(&cls) == 0) report_os_error("RegisterClassExW(QuillaneLogin)", GetLastError());
      return true;
    }();
    (void)registered;
  }

  // The "Login" group 15 units from the window's edges, its controls 10 units inside it, the footer
  // centred at the bottom.
  void build() {
    const Metrics& m = *metrics_;
    const int edge = m.px(15);
    const int inset = m.px(10);
    const int group_left = edge;
    const int group_right = m.px(kWidth) - edge;
    const int left = group_left + inset;
    const int right = group_right - inset;

    HWND group = make_control(window_, m, WC_BUTTONW, L"Login", BS_GROUPBOX, -1,
                              {group_left, edge, group_right, edge});
    int y = edge + m.line() + m.px(8);
    make_control(window_, m, WC_STATICW, L"Username", SS_LEFT, -1, {left, y, right, y + m.line()});
    y += m.line() + m.px(4);
    std::wstring stored = to_wide(login_.initial_username());
    username_ = make_field(window_, m, stored, login_.username_editable() ? 0 : WS_DISABLED, kUsernameId,
                           {left, y, right, y + m.field_height()});
    y += m.field_height() + m.px(10);
    make_control(window_, m, WC_STATICW, L"Password", SS_LEFT, -1, {left, y, right, y + m.line()});
    y += m.line() + m.px(4);
    password_ = make_field(window_, m, L"", ES_PASSWORD, kPasswordId, {left, y, right, y + m.field_height()});
    SendMessageW(password_, EM_SETPASSWORDCHAR, L'*', 0);
    y += m.field_height() + m.px(14);
    make_control(window_, m, WC_BUTTONW, L"Login", WS_TABSTOP | BS_PUSHBUTTON, kLoginId,
                 {left, y, right, y + m.button_height()});
    y += m.button_height() + m.px(8);
    error_ = make_control(window_, m, WC_STATICW, L"", SS_LEFT | SS_NOPREFIX, kErrorId,
                          {left, y, right, y + m.line()});
    y += m.line() + inset;
    SetWindowPos(group, nullptr, 0, 0, group_right - group_left, y - edge, SWP_NOMOVE | SWP_NOZORDER);

    const int footer_top = m.px(kHeight) - edge - m.line();
    make_control(window_, m, WC_STATICW, kFooter, SS_CENTER | SS_NOPREFIX, kFooterId,
                 {0, footer_top, m.px(kWidth), footer_top + m.line()});
  }

  void on_login() {
    if (busy_) return;
    busy_ = true;
    bool done = login_.check_login(*this);
    busy_ = false;
    if (done) {
      logged_in_ = true;
      DestroyWindow(window_);
    }
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_COMMAND:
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
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = window_owner<LoginWindow>(window, message, lparam);
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCCREATE) self->window_ = window;
    return self->handle(message, wparam, lparam);
  }

  Login login_;
  std::wstring title_;
  std::unique_ptr<Metrics> metrics_;
  HWND window_ = nullptr;
  HWND username_ = nullptr;
  HWND password_ = nullptr;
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
