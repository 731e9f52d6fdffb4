#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/screen.h"

namespace quillane::testing {

// A desktop painted by a function of the desktop position (negative left of or above the primary monitor);
// the stretch copy samples it nearest-neighbour (the real copy averages; the pipeline's tests need only
// known pixels) and draws no pointer. Captures are recorded. Like the real screen, it may be used from
// several threads at once (the screen senders of several connections); set it up before they run.
class FakeScreen final : public Screen {
 public:
  using Painter = std::function<std::array<std::uint8_t, 4>(int x, int y)>;  // B, G, R, X

  struct Capture {
    ScreenArea source;
    ScreenSize target;
    PointerDrawing pointer;
  };

  std::optional<ScreenSize> size = ScreenSize{1920, 1080};
  // The virtual screen's top-left corner.
  int left = 0;
  int top = 0;
  CaptureResult result = CaptureResult::captured;
  Painter painter = [](int x, int y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0x80, 0};
  };
  std::vector<Capture> captures;

  std::optional<ScreenArea> virtual_screen() const override {
    if (!size) return std::nullopt;
    return ScreenArea{left, top, *size};
  }

  CaptureResult capture(const ScreenArea& source, ScreenSize target, Frame& frame,
                        PointerDrawing pointer) override {
    {
      std::lock_guard lock(mutex_);
      captures.push_back({source, target, pointer});
    }
    if (result != CaptureResult::captured) return result;
    frame.width = target.width;
    frame.height = target.height;
    frame.bgrx.resize(static_cast<std::size_t>(target.width) * target.height * 4);
    for (int y = 0; y < target.height; ++y) {
      for (int x = 0; x < target.width; ++x) {
        auto p = painter(source.left + x * source.size.width / target.width,
                         source.top + y * source.size.height / target.height);
        std::uint8_t* out = &frame.bgrx[(static_cast<std::size_t>(y) * target.width + x) * 4];
        for (int i = 0; i < 4; ++i) out[i] = p[i];
      }
    }
    return CaptureResult::captured;
  }

 private:
  std::mutex mutex_;
};

}  // namespace quillane::testing
