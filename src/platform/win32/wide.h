#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quillane::win32 {

// Text is UTF-8 inside the program and UTF-16 at the Windows API; these convert at the seam.
[[nodiscard]] std::wstring to_wide(std::string_view utf8);
[[nodiscard]] std::string to_utf8(std::wstring_view wide);

// Reports a failed Windows call with its error code as one diagnostic line.
void report_os_error(std::string_view what, DWORD error);

}  // namespace quillane::win32
