#include "platform/win32/window_class.h"

#include <mutex>
#include <string>

#include "platform/win32/wide.h"

namespace quillane::win32 {

bool register_class(const WNDCLASSEXW& cls, const std::string& what) {
  // One registration at a time, and none for a class that exists: under Wine a second RegisterClassExW of a
  // registered name (message windows open on threads of their own) left the class unknown to the
  // CreateWindowExW calls that followed.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(cls.hInstance, cls.lpszClassName, &existing)) return true;
  if (RegisterClassExW(&cls) != 0) return true;
  report_os_error("RegisterClassExW (" + what + ")", GetLastError());
  return false;
}

bool register_window_class(const wchar_t* name, WNDPROC procedure, HBRUSH background, bool icon) {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof(cls);
  cls.lpfnWndProc = procedure;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = background;
  if (icon) {
    cls.hIcon = program_icon(SM_CXICON, 96);
    cls.hIconSm = program_icon(SM_CXSMICON, 96);
  }
  cls.lpszClassName = name;
  return register_class(cls, to_utf8(name));
}

HICON program_icon(int metric, UINT dpi) {
  const int size = GetSystemMetricsForDpi(metric, dpi);
  // Shared: the system keeps one copy per size, and it is never destroyed.
  auto* icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_SHARED));
  return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

HWND OwnedWindow::create(DWORD ex_style, const wchar_t* cls, const wchar_t* title, DWORD style, RECT bounds,
                         HWND parent, void* owner) {
  reset();
  HWND made =
      CreateWindowExW(ex_style, cls, title, style, bounds.left, bounds.top, bounds.right - bounds.left,
                      bounds.bottom - bounds.top, parent, nullptr, GetModuleHandleW(nullptr), owner);
  window_ = made;
  return made;
}

void OwnedWindow::reset() {
  HWND window = window_;
  window_ = nullptr;
  if (window == nullptr || !IsWindow(window)) return;
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
}

bool FocusKeeper::handle(HWND window, UINT message, WPARAM wparam) {
  if (message == WM_ACTIVATE) {
    if (LOWORD(wparam) == WA_INACTIVE) {
      HWND focus = GetFocus();
      if (focus != nullptr && IsChild(window, focus)) last_ = focus;
      return false;
    }
    // A minimised window takes no focus into a control.
    if (HIWORD(wparam) != 0) return false;
  } else if (message != WM_SETFOCUS) {
    return false;
  }
  if (last_ == nullptr || !IsWindow(last_) || !IsChild(window, last_) || !IsWindowVisible(last_) ||
      !IsWindowEnabled(last_))
    return false;
  SetFocus(last_);
  return true;
}

}  // namespace quillane::win32
