#include "setup/win32/confirm_dialog.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <memory>

#include "platform/win32/wide.h"
#include "setup/win32/ui.h"

namespace quillane::win32 {
namespace {

constexpr wchar_t kClass[] = L"QuillaneConfirm";
constexpr int kRestoreId = 201;
constexpr int kCreateNewId = 202;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;

struct Dialog {
  std::unique_ptr<Metrics> metrics;
  std::optional<Confirmation> choice;
  bool closed = false;
};

LRESULT CALLBACK dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* dialog = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
      break;
    case WM_COMMAND:
      if (dialog == nullptr || HIWORD(wparam) != BN_CLICKED) break;
      if (LOWORD(wparam) == kRestoreId) dialog->choice = Confirmation::restore;
      if (LOWORD(wparam) == kCreateNewId) dialog->choice = Confirmation::create_new;
      // IDCANCEL is Esc: the same as the close box.
      if (LOWORD(wparam) == kRestoreId || LOWORD(wparam) == kCreateNewId || LOWORD(wparam) == IDCANCEL)
        dialog->closed = true;
      return 0;
    case WM_CLOSE:
      if (dialog != nullptr) dialog->closed = true;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void register_class() {
  static const bool registered = [] {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof(cls);
    cls.lpfnWndProc = dialog_proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    cls.lpszClassName = kClass;
    if (RegisterClassExW(&cls) == 0) report_os_error("RegisterClassExW(QuillaneConfirm)", GetLastError());
    return true;
  }();
  (void)registered;
}

}  // namespace

std::optional<Confirmation> custom_confirm_action(HWND owner, const std::string& message) {
  register_class();
  Dialog dialog;
  HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kClass, L"Confirmation", kStyle,
                                CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, owner, nullptr,
                                GetModuleHandleW(nullptr), &dialog);
  if (window == nullptr) {
    report_os_error("CreateWindowExW(Confirmation)", GetLastError());
    return std::nullopt;
  }
  dialog.metrics = std::make_unique<Metrics>(GetDpiForWindow(window));
  const Metrics& m = *dialog.metrics;

  // The window takes the size of its content: the message with 10 units on either side, the buttons below.
  const std::wstring text = to_wide(message);
  RECT measured{0, 0, 0, 0};
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, m.font());
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, DT_CALCRECT | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  const int margin = m.px(10);
  const int restore_w = m.button_width(L"Restore");
  const int create_w = m.button_width(L"Create New");
  const int width = margin + std::max<int>(measured.right, restore_w + m.px(6) + create_w) + margin;
  const int text_top = m.px(12);
  const int buttons_top = text_top + measured.bottom + m.px(12);
  const int height = buttons_top + m.button_height() + m.px(10);

  make_control(window, m, WC_STATICW, text, SS_LEFT | SS_NOPREFIX, -1,
               {margin, text_top, margin + measured.right, text_top + measured.bottom});
  HWND restore = make_control(window, m, WC_BUTTONW, L"Restore", WS_TABSTOP | BS_PUSHBUTTON, kRestoreId,
                              {margin, buttons_top, margin + restore_w, buttons_top + m.button_height()});
  int create_x = margin + restore_w + m.px(6);
  make_control(window, m, WC_BUTTONW, L"Create New", WS_TABSTOP | BS_PUSHBUTTON, kCreateNewId,
               {create_x, buttons_top, create_x + create_w, buttons_top + m.button_height()});

  SIZE outer = outer_size(kStyle, WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, m.dpi(), width, height);
  SetWindowPos(window, nullptr, GetSystemMetrics(SM_CXSCREEN) / 2 - outer.cx / 2,
               GetSystemMetrics(SM_CYSCREEN) / 2 - outer.cy / 2, outer.cx, outer.cy, SWP_NOZORDER);

  // Modal: the owner takes no input until the dialog is gone, and the login action waits here.
  EnableWindow(owner, FALSE);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(restore);
  MSG msg;
  while (!dialog.closed) {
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
  return dialog.choice;
}

}  // namespace quillane::win32
