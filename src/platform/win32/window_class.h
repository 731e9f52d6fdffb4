#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <utility>

#include "platform/win32/wide.h"

namespace quillane::win32 {

// One window class of this program, registered at the first call that succeeds. A registration that failed
// (the desktop out of its quota, say) is tried again at the next call and reported every time, so every
// window that cannot be made for it gives its own diagnostic line. Safe to call from many threads.
class WindowClass {
 public:
  explicit WindowClass(std::string what) : what_(std::move(what)) {}

  [[nodiscard]] bool registered(const WNDCLASSEXW& wc) {
    std::lock_guard lock(mutex_);
    if (done_) return true;
    if (RegisterClassExW(&wc) != 0) {
      done_ = true;
      return true;
    }
    DWORD error = GetLastError();
    if (error == ERROR_CLASS_ALREADY_EXISTS) {
      done_ = true;
      return true;
    }
    report_os_error("RegisterClassExW (" + what_ + ")", error);
    return false;
  }

 private:
  std::mutex mutex_;
  bool done_ = false;
  std::string what_;
};

}  // namespace quillane::win32
