#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"
#include "platform/win32/window_owner.h"

namespace quillane::win32 {

// What the window classes of the programs' own windows share: registering a class once, a window procedure
// that hands each message to the object the window belongs to, a window handle that its owner destroys, and
// the keyboard focus a top-level window gives back when it is activated again.

// Registers a class of this module unless it exists already. A registration that fails (the desktop out of
// its quota, say) is reported with `what` and gives false, so that every window that cannot be made for it
// gives its own diagnostic line, and the next window tries again. Safe to call from many threads.
[[nodiscard]] bool register_class(const WNDCLASSEXW& cls, const std::string& what);

// register_class for the programs' own windows: the arrow cursor, `background` (null: the window paints its
// background itself) and, when `icon` is set, the program's own icon.
bool register_window_class(const wchar_t* name, WNDPROC procedure, HBRUSH background, bool icon = false);

// The program's own icon (resource 1) at the size of `metric` (SM_CXICON or SM_CXSMICON) for `dpi`, or the
// system's application icon when the program has none.
[[nodiscard]] HICON program_icon(int metric, UINT dpi);

// The window procedure of a class whose windows belong to an `Owner`: the create parameter of
// CreateWindowExW. From WM_NCCREATE until WM_NCDESTROY each message goes to
// `owner->handle(window, message, wparam, lparam)`; the rest, and every message after the owner has let
// go of the window (OwnedWindow), go to DefWindowProcW.
template <typename Owner>
LRESULT CALLBACK owned_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* owner = window_owner<Owner>(window, message, lparam);
  if (owner == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return owner->handle(window, message, wparam, lparam);
}

// A window that belongs to an object and goes with it. Destroying it first cuts the link from the window to
// its owner, so that no message of its destruction reaches an owner that is being torn down, or whose
// constructor threw after the window was made (the member is destroyed then, the owner never was).
class OwnedWindow {
 public:
  OwnedWindow() = default;
  ~OwnedWindow() { reset(); }
  OwnedWindow(const OwnedWindow&) = delete;
  OwnedWindow& operator=(const OwnedWindow&) = delete;

  // CreateWindowExW with `owner` as the create parameter; the handle is kept once it returns (an owner whose
  // handle() needs get() while the window is being made adopts it at WM_NCCREATE). Null on failure
  // (GetLastError tells).
  HWND create(DWORD ex_style, const wchar_t* cls, const wchar_t* title, DWORD style, RECT bounds, HWND parent,
              void* owner);
  // Takes the handle of a window being made, from the owner's WM_NCCREATE.
  void adopt(HWND window) { window_ = window; }
  [[nodiscard]] HWND get() const { return window_; }
  // Lets go of the window and destroys it (its messages from then on go to DefWindowProcW).
  void reset();
  // The window is gone already (its WM_NCDESTROY came): nothing is left to destroy.
  void forget() { window_ = nullptr; }

 private:
  HWND window_ = nullptr;
};

// The control that had the focus in a top-level window when it was deactivated (by Alt+Tab, another
// program, a box it owns) gets it back when the window is activated again; the first time, `initial` does.
// DefWindowProcW would give the focus to the window itself, where the keyboard reaches no control.
class FocusKeeper {
 public:
  void set_initial(HWND control) { last_ = control; }
  // For WM_ACTIVATE and WM_SETFOCUS: true when the message was handled (return 0 from the procedure).
  bool handle(HWND window, UINT message, WPARAM wparam);

 private:
  HWND last_ = nullptr;
};

}  // namespace quillane::win32
