#pragma once

#include <optional>
#include <string>

namespace quillane::win32 {

// The full path of this process's executable, however long; no value (reported) when the system cannot
// tell.
[[nodiscard]] std::optional<std::wstring> own_executable_path();

}  // namespace quillane::win32
