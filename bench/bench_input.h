#pragma once

#include <string>

#include "platform/screen.h"

namespace quillane::bench {

// A benchmark picture decoded to BGRX, once per process; the program stops with a message when it is missing.
[[nodiscard]] const Frame& desktop_1920x1080();

// Nearest-neighbour scaling to `scale` percent, the way the screen copy samples at the default stretch mode.
[[nodiscard]] Frame scaled(const Frame& full, int scale);

}  // namespace quillane::bench
