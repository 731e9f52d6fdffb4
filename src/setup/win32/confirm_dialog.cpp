#include "setup/win32/confirm_dialog.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <memory>

#include "platform/win32/wide.h"
#include "platform/win32/window_class.h"
#include "setup/win32/ui.h"

namespace quillane::win32 {
namespace {

constexpr wchar_t kClass[] = L"QuillaneConfirm";
constexpr int kRestoreId = 201;
constexpr int kCreateNewId = 202;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
// The message is wrapped at this share of the work area's width, so that a long PC name makes the dialog
// taller, never wider than the screen.
constexpr int kMaxTextWidthPercent = 60;

class Dialog {
 public:
  explicit Dialog(std::wstring text) : text_(std::move(text)) {}

  bool create(HWND owner) {
    register_window_class(kClass, owned_window_procedure<Dialog>, GetSysColorBrush(COLOR_BTNFACE));
    if (window_.create(kExStyle, kClass, L"Confirmation", kStyle, {0, 0, 100, 100}, owner, this) == nullptr) {
      report_os_error("CreateWindowExW(Confirmation)", GetLastError());
      return false;
    }
    build(GetDpiForWindow(window_.get()), true);
    return true;
  }

  [[nodiscard]] HWND window() const { return window_.get(); }
  [[nodiscard]] bool closed() const { return closed_; }
  [[nodiscard]] std::optional<Confirmation> choice() const { return choice_; }
  [[nodiscard]] HWND first_button() const { return restore_; }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) window_.adopt(window);
    if (focus_.handle(window, message, wparam)) return 0;
    switch (message) {
      case WM_COMMAND:
        if (HIWORD(wparam) != BN_CLICKED) break;
        if (LOWORD(wparam) == kRestoreId) choice_ = Confirmation::restore;
        if (LOWORD(wparam) == kCreateNewId) choice_ = Confirmation::create_new;
        // IDCANCEL is Esc: the same as the close box.
        if (LOWORD(wparam) == kRestoreId || LOWORD(wparam) == kCreateNewId || LOWORD(wparam) == IDCANCEL)
          closed_ = true;
        return 0;
      case WM_CLOSE:
        closed_ = true;
        return 0;
      case WM_DPICHANGED: {
        HWND focus = GetFocus();
        const int focus_id = focus != nullptr && IsChild(window, focus) ? GetDlgCtrlID(focus) : 0;
        build(take_suggested_rect(window, wparam, lparam), false);
        if (focus_id != 0) SetFocus(GetDlgItem(window, focus_id));
        return 0;
      }
      default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

 private:
  // The window takes the size of its content: the message with 10 units on either side, wrapped at most
  // at 60 % of the work area, and the buttons below. Made anew at each DPI; the first time it is centred.
  void build(UINT dpi, bool centre) {
    HWND window = window_.get();
    destroy_children(window);
    metrics_ = std::make_unique<Metrics>(dpi);
    const Metrics& m = *metrics_;
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) work = monitor.rcWork;
    const int max_text = (work.right - work.left) * kMaxTextWidthPercent / 100;
    const std::wstring shown = wrap_text(m, text_, max_text);

    RECT measured{0, 0, 0, 0};
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, m.font());
    DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &measured, DT_CALCRECT | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    const int margin = m.px(10);
    const int restore_w = m.button_width(L"Restore");
    const int create_w = m.button_width(L"Create New");
    const int width = margin + std::max<int>(measured.right, restore_w + m.px(6) + create_w) + margin;
    const int text_top = m.px(12);
    const int buttons_top = text_top + measured.bottom + m.px(12);
    const int height = buttons_top + m.button_height() + m.px(10);

    make_control(window, m, WC_STATICW, shown, SS_LEFT | SS_NOPREFIX, -1,
                 {margin, text_top, margin + measured.right, text_top + measured.bottom});
    restore_ = make_control(window, m, WC_BUTTONW, L"Restore", WS_TABSTOP | BS_PUSHBUTTON, kRestoreId,
                            {margin, buttons_top, margin + restore_w, buttons_top + m.button_height()});
    int create_x = margin + restore_w + m.px(6);
    make_control(window, m, WC_BUTTONW, L"Create New", WS_TABSTOP | BS_PUSHBUTTON, kCreateNewId,
                 {create_x, buttons_top, create_x + create_w, buttons_top + m.button_height()});
    focus_.set_initial(restore_);

    SIZE outer = outer_size(kStyle, kExStyle, dpi, width, height);
    if (centre) {
      SetWindowPos(window, nullptr, (work.left + work.right) / 2 - outer.cx / 2,
                   (work.top + work.bottom) / 2 - outer.cy / 2, outer.cx, outer.cy, SWP_NOZORDER);
    } else {
      SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }

  std::wstring text_;
  OwnedWindow window_;
  FocusKeeper focus_;
  std::unique_ptr<Metrics> metrics_;
  HWND restore_ = nullptr;
  std::optional<Confirmation> choice_;
  bool closed_ = false;
};

}  // namespace

std::optional<Confirmation> custom_confirm_action(HWND owner, const std::string& message) {
  Dialog dialog(to_wide(message));
  if (!dialog.create(owner)) return std::nullopt;
  HWND window = dialog.window();

  // Modal: the owner takes no input until the dialog is gone, and the login action waits here.
  EnableWindow(owner, FALSE);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(dialog.first_button());
  MSG msg;
  while (!dialog.closed()) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // A quit request belongs to the outer loop.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (IsDialogMessageW(window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The owner is enabled before the dialog goes, so that it takes the activation back.
  EnableWindow(owner, TRUE);
  DestroyWindow(window);
  SetForegroundWindow(owner);
  return dialog.choice();
}

}  // namespace quillane::win32
