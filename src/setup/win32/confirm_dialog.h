#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "setup/quillane.h"

namespace quillane::win32 {

// Shows the modal "Confirmation" window over `owner` with `message` and its two buttons, and returns when it
// is closed: the button pressed, or no value when it was closed with its close box (or Esc). `owner` takes no
// input meanwhile.
[[nodiscard]] std::optional<Confirmation> custom_confirm_action(HWND owner, const std::string& message);

}  // namespace quillane::win32
