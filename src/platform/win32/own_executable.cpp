#include "platform/win32/own_executable.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace quillane::win32 {

std::optional<std::wstring> own_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      report_os_error("GetModuleFileNameW", GetLastError());
      return std::nullopt;
    }
    // A full buffer means the path was cut short.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace quillane::win32
