#pragma once

#include <optional>

#include "platform/screen.h"

namespace quillane {

// The pointer's picture as the system holds it: its size in screen pixels and the hot spot, the pixel of the
// picture that sits at the pointer's position.
struct PointerShape {
  int width = 0;
  int height = 0;
  int hot_x = 0;
  int hot_y = 0;
};

// Where the pointer's picture goes in a scaled frame, in frame pixels. It may reach past the frame's edges
// (a pointer at the screen's right edge); drawing clips it.
struct FramePlace {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const FramePlace&) const = default;
};

// A standard 32-pixel pointer at 40 % would be 13 pixels, its arrow 5 by 8: too small to find at a glance
// on a busy screen. Below this many pixels on its longer side the picture is enlarged to it, its shape kept.
inline constexpr int kMinPointerPixels = 16;

// The place of the pointer at desktop position (x, y) in the frame of `target` pixels scaled from `source`:
// the picture scaled as the screen is (at least kMinPointerPixels on its longer side), its hot spot on the
// frame pixel that shows the pointer's screen pixel. No place when the pointer lies outside `source` (it is
// not in the picture) or a size is empty.
[[nodiscard]] std::optional<FramePlace> pointer_in_frame(const ScreenArea& source, ScreenSize target, int x,
                                                         int y, const PointerShape& shape);

}  // namespace quillane
