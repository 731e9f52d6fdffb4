#pragma once

#include <string>

namespace quillane {

// Seconds of inactivity after which the PC is turned off, for the setup application's choices "Never" and
// "5 Minutes" to "30 Minutes" in steps of 5. Any other text gives 0, which means never.
[[nodiscard]] int get_threshold(const std::string& setting);

}  // namespace quillane
