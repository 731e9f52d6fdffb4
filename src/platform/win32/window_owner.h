#pragma once

#include <windows.h>

namespace quillane::win32 {

// The object that a window of ours belongs to, for its window procedure: the create parameter of
// CreateWindowExW, kept in the window's user data from WM_NCCREATE on. From WM_NCDESTROY on the window no
// longer refers to it (its owner may be gone by then), so the answer is null before WM_NCCREATE and from
// WM_NCDESTROY on; the procedure then leaves the message to DefWindowProcW.
template <typename Owner>
[[nodiscard]] Owner* window_owner(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return nullptr;
  }
  return reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace quillane::win32
