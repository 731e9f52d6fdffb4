#include "platform/pointer_in_frame.h"

#include <gtest/gtest.h>

namespace quillane {
namespace {

constexpr ScreenArea kFullHd{0, 0, {1920, 1080}};
constexpr PointerShape kArrow{32, 32, 0, 0};
constexpr PointerShape kCross{32, 32, 16, 16};

constexpr ScreenArea kPart{100, 50, {800, 600}};

TEST(PointerInFrame, PlacesTheHotSpotOnTheScaledPositionAtTheScaledSizeInsideTheCopyOnly) {
  const struct {
    const char* name;
    ScreenArea source;
    ScreenSize target;
    int x, y;
    PointerShape shape;
    std::optional<FramePlace> place;
  } cases[] = {
      // 12.8 pixels at 40 % is below the floor: enlarged to 16.
      {"arrow at 40 %", kFullHd, {768, 432}, 960, 540, kArrow, FramePlace{384, 216, 16, 16}},
      {"arrow at 60 %", kFullHd, {1152, 648}, 960, 540, kArrow, FramePlace{576, 324, 19, 19}},
      {"unscaled", kFullHd, {1920, 1080}, 960, 540, kCross, FramePlace{944, 524, 32, 32}},
      // The hot spot scales with the enlarged picture: the cross's centre stays on the position.
      {"centred hot spot at 40 %", kFullHd, {768, 432}, 960, 540, kCross, FramePlace{376, 208, 16, 16}},
      {"centred hot spot at 60 %", kFullHd, {1152, 648}, 960, 540, kCross, FramePlace{566, 314, 19, 19}},
      // The longer side reaches the floor, the shape is kept.
      {"narrow pointer at 40 %", kFullHd, {768, 432}, 100, 100, {24, 32, 0, 0}, FramePlace{40, 40, 12, 16}},
      // A large (accessibility) pointer is only scaled.
      {"large pointer at 40 %", kFullHd, {768, 432}, 10, 10, {64, 64, 0, 0}, FramePlace{4, 4, 26, 26}},
      {"top-left pixel", kFullHd, {768, 432}, 0, 0, kArrow, FramePlace{0, 0, 16, 16}},
      // The last pixel: the picture reaches past the frame and is clipped when drawn.
      {"bottom-right pixel", kFullHd, {768, 432}, 1919, 1079, kArrow, FramePlace{767, 431, 16, 16}},
      {"hot spot near the top-left corner", kFullHd, {768, 432}, 1, 1, kCross, FramePlace{-8, -8, 16, 16}},
      // A monitor left of the primary one: positions count from the virtual screen's own corner.
      {"left monitor's corner",
       {-1280, 0, {3200, 1080}},
       {1280, 432},
       -1280,
       0,
       kArrow,
       FramePlace{0, 0, 16, 16}},
      {"primary's corner beside a left monitor",
       {-1280, 0, {3200, 1080}},
       {1280, 432},
       0,
       0,
       kArrow,
       FramePlace{512, 0, 16, 16}},
      {"monitor above", {0, -800, {1280, 1880}}, {512, 752}, 640, -1, kArrow, FramePlace{256, 319, 16, 16}},
      // A part of the screen: its own corners are inside, one pixel past them is not.
      {"part's top-left corner", kPart, {320, 240}, 100, 50, kArrow, FramePlace{0, 0, 16, 16}},
      {"part's bottom-right corner", kPart, {320, 240}, 899, 649, kArrow, FramePlace{319, 239, 16, 16}},
      {"left of the part", kPart, {320, 240}, 99, 300, kArrow, std::nullopt},
      {"above the part", kPart, {320, 240}, 400, 49, kArrow, std::nullopt},
      {"just past the part's right edge", kPart, {320, 240}, 900, 300, kArrow, std::nullopt},
      {"just past the part's bottom edge", kPart, {320, 240}, 400, 650, kArrow, std::nullopt},
      {"far outside", kFullHd, {768, 432}, -40000, 40000, kArrow, std::nullopt},
      {"empty picture", kFullHd, {768, 432}, 960, 540, {0, 32, 0, 0}, std::nullopt},
      {"empty target", kFullHd, {0, 0}, 960, 540, kArrow, std::nullopt},
      {"empty source", {0, 0, {0, 0}}, {768, 432}, 0, 0, kArrow, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pointer_in_frame(c.source, c.target, c.x, c.y, c.shape), c.place) << c.name;
  }
}

}  // namespace
}  // namespace quillane
