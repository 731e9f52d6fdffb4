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

 private:
  static void show(const std::string& title, const std::string& text, UINT icon) {
    // Owned by the active window of this thread, so the box stays in front of the program's window.
    if (MessageBoxW(GetActiveWindow(), to_wide(text).c_str(), to_wide(title).c_str(),
                    MB_OK | icon | MB_SETFOREGROUND) == 0) {
      report_os_error("MessageBoxW", GetLastError());
    }
  }
};

}  // namespace
}  // namespace quillane::win32

namespace quillane {

std::unique_ptr<Dialogs> Dialogs::Create() { return std::make_unique<win32::Win32Dialogs>(); }

}  // namespace quillane
