#include "platform/pointer_in_frame.h"

#include <gtest/gtest.h>

namespace quillane {
namespace {

constexpr ScreenArea kFullHd{0, 0, {1920, 1080}};
constexpr PointerShape kArrow{32, 32, 0, 0};
constexpr PointerShape kCross{32, 32, 16, 16};

TEST(PointerInFrame, PlacesTheHotSpotOnTheScaledPositionAtTheScaledSize) {
  const struct {
    const char* name;
    ScreenArea source;
    ScreenSize target;
    int x, y;
    PointerShape shape;
    FramePlace place;
  } cases[] = {
      // 12.8 pixels at 40 % is below the floor: enlarged to 16.
      {"arrow at 40 %", kFullHd, {768, 432}, 960, 540, kArrow, {384, 216, 16, 16}},
      {"arrow at 60 %", kFullHd, {1152, 648}, 960, 540, kArrow, {576, 324, 19, 19}},
      {"unscaled", kFullHd, {1920, 1080}, 960, 540, kCross, {944, 524, 32, 32}},
      // The hot spot scales with the enlarged picture: the cross's centre stays on the position.
      {"centred hot spot at 40 %", kFullHd, {768, 432}, 960, 540, kCross, {376, 208, 16, 16}},
      {"centred hot spot at 60 %", kFullHd, {1152, 648}, 960, 540, kCross, {566, 314, 19, 19}},
      // The longer side reaches the floor, the shape is kept.
      {"narrow pointer at 40 %", kFullHd, {768, 432}, 100, 100, {24, 32, 0, 0}, {40, 40, 12, 16}},
      // A large (accessibility) pointer is only scaled.
      {"large pointer at 40 %", kFullHd, {768, 432}, 10, 10, {64, 64, 0, 0}, {4, 4, 26, 26}},
      {"top-left pixel", kFullHd, {768, 432}, 0, 0, kArrow, {0, 0, 16, 16}},
      // The last pixel: the picture reaches past the frame and is clipped when drawn.
      {"bottom-right pixel", kFullHd, {768, 432}, 1919, 1079, kArrow, {767, 431, 16, 16}},
      {"hot spot near the top-left corner", kFullHd, {768, 432}, 1, 1, kCross, {-8, -8, 16, 16}},
      // A monitor left of the primary one: positions count from the virtual screen's own corner.
      {"left monitor's corner", {-1280, 0, {3200, 1080}}, {1280, 432}, -1280, 0, kArrow, {0, 0, 16, 16}},
      {"primary's corner beside a left monitor",
       {-1280, 0, {3200, 1080}},
       {1280, 432},
       0,
       0,
       kArrow,
       {512, 0, 16, 16}},
      {"monitor above", {0, -800, {1280, 1880}}, {512, 752}, 640, -1, kArrow, {256, 319, 16, 16}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pointer_in_frame(c.source, c.target, c.x, c.y, c.shape), c.place) << c.name;
  }
}

TEST(PointerInFrame, NothingIsDrawnForAPointerOutsideTheCapturedAreaOrWithoutASize) {
  const ScreenArea part{100, 50, {800, 600}};
  const struct {
    const char* name;
    ScreenArea source;
    ScreenSize target;
    int x, y;
    PointerShape shape;
  } cases[] = {
      {"left of the area", part, {320, 240}, 99, 300, kArrow},
      {"above the area", part, {320, 240}, 400, 49, kArrow},
      {"just past the right edge", part, {320, 240}, 900, 300, kArrow},
      {"just past the bottom edge", part, {320, 240}, 400, 650, kArrow},
      {"far outside", kFullHd, {768, 432}, -40000, 40000, kArrow},
      {"empty picture", kFullHd, {768, 432}, 960, 540, {0, 32, 0, 0}},
      {"empty target", kFullHd, {0, 0}, 960, 540, kArrow},
      {"empty source", {0, 0, {0, 0}}, {768, 432}, 0, 0, kArrow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pointer_in_frame(c.source, c.target, c.x, c.y, c.shape), std::nullopt) << c.name;
  }
  // The area's own corners are inside.
  EXPECT_NE(pointer_in_frame(part, {320, 240}, 100, 50, kArrow), std::nullopt);
  EXPECT_NE(pointer_in_frame(part, {320, 240}, 899, 649, kArrow), std::nullopt);
}

}  // namespace
}  // namespace quillane
