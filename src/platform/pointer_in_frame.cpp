#include "platform/pointer_in_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillane {

std::optional<FramePlace> pointer_in_frame(const ScreenArea& source, ScreenSize target, int x, int y,
                                           const PointerShape& shape) {
  if (source.size.width <= 0 || source.size.height <= 0 || target.width <= 0 || target.height <= 0 ||
      shape.width <= 0 || shape.height <= 0) {
    return std::nullopt;
  }
  const std::int64_t dx = static_cast<std::int64_t>(x) - source.left;
  const std::int64_t dy = static_cast<std::int64_t>(y) - source.top;
  if (dx < 0 || dy < 0 || dx >= source.size.width || dy >= source.size.height) return std::nullopt;

  const double sx = static_cast<double>(target.width) / source.size.width;
  const double sy = static_cast<double>(target.height) / source.size.height;
  const double longer = std::max(shape.width * sx, shape.height * sy);
  const double grow = longer < kMinPointerPixels ? kMinPointerPixels / longer : 1.0;
  FramePlace place;
  place.width = std::max(1, static_cast<int>(std::lround(shape.width * sx * grow)));
  place.height = std::max(1, static_cast<int>(std::lround(shape.height * sy * grow)));
  // The frame pixel that shows screen pixel (x, y), as the stretch copy maps it.
  const int fx = static_cast<int>(dx * target.width / source.size.width);
  const int fy = static_cast<int>(dy * target.height / source.size.height);
  place.left =
      fx - static_cast<int>(std::lround(static_cast<double>(shape.hot_x) * place.width / shape.width));
  place.top =
      fy - static_cast<int>(std::lround(static_cast<double>(shape.hot_y) * place.height / shape.height));
  return place;
}

}  // namespace quillane
