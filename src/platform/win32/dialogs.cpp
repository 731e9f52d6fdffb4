#include "platform/dialogs.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace quillane::win32 {
namespace {

class Win32Dialogs final : public Dialogs {
 public:
  void info(const std::string& title, const std::string& text) override {
    show(title, text, MB_ICONINFORMATION);
  }
  void error(const std::string& title, const std::string& text) override { show(title, text, MB_ICONERROR); }
  void set_owner(void* window) override { owner_ = static_cast<HWND>(window); }

 private:
  void show(const std::string& title, const std::string& text, UINT icon) const {
    // Owned by the window whose action shows it, whichever window is active (the operator may have switched
    // to another program during a slow call): the box disables it while open and stays in front of it.
    HWND owner = owner_ != nullptr && IsWindow(owner_) ? owner_ : nullptr;
    if (MessageBoxW(owner, to_wide(text).c_str(), to_wide(title).c_str(), MB_OK | icon | MB_SETFOREGROUND) ==
        0)
      report_os_error("MessageBoxW", GetLastError());
  }

  HWND owner_ = nullptr;
};

}  // namespace
}  // namespace quillane::win32

namespace quillane {

std::unique_ptr<Dialogs> Dialogs::Create() { return std::make_unique<win32::Win32Dialogs>(); }

}  // namespace quillane
