#include "service/framerate.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"

namespace quillane {
namespace {

TEST(Framerate, PingTableAtAndAroundEveryBoundary) {
  const struct {
    double ping;
    std::int64_t fps;
  } cases[] = {
      {-5.0, 1},   {-1e-9, 1}, {0.0, 7},    {1e-9, 7},   {0.1999, 7}, {0.2, 3},    {0.2001, 3},
      {0.4999, 3}, {0.5, 2},   {0.5001, 2}, {0.9999, 2}, {1.0, 1},    {1.0001, 1}, {30.0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screenshotfps_for_ping(c.ping, 7), c.fps) << "ping " << c.ping;
  }
}

// The fast rate is the configured one, also where the quality rule lowered the start-up rate below it.
TEST(Framerate, AdjustmentWritesTheRateAndRestartsTheMeasurementAtNow) {
  testing::FakeClock clock;
  GlobalVars gv{clock.now()};
  gv.screenshotfps.set(SettingValue{std::int64_t{4}});
  gv.screenshotfpstemp = 12;
  const struct {
    const char* name;
    double ping;
    std::int64_t fps;
  } cases[] = {
      {"no pingfrompc since the previous adjustment", -3.9, 1},
      {"a prompt answer", 0.05, 12},
      {"a slow answer", 0.6, 2},
      {"a medium answer", 0.3, 3},
      {"an answer a second late", 1.0, 1},
  };
  for (const auto& c : cases) {
    clock.advance(4.0);
    gv.endping = gv.startping.load() + c.ping;
    adjustscreenshotfps(gv, clock);
    EXPECT_EQ(to_json(gv.screenshotfps.get()), Json(c.fps)) << c.name;
    EXPECT_EQ(gv.startping.load(), clock.now()) << c.name;
  }
}

TEST(Framerate, FirstAdjustmentComparesWithTheStartValues) {
  testing::FakeClock clock;
  GlobalVars gv{clock.now()};
  gv.screenshotfpstemp = 8;
  clock.advance(10);
  adjustscreenshotfps(gv, clock);
  EXPECT_EQ(to_json(gv.screenshotfps.get()), Json(8));

  GlobalVars pinged{clock.now()};
  pinged.endping = pinged.startping.load() + 1.5;  // a pingfrompc 1.5 s after the start
  adjustscreenshotfps(pinged, clock);
  EXPECT_EQ(to_json(pinged.screenshotfps.get()), Json(1));
}

TEST(Framerate, PeriodIsTheReciprocalOfAPositiveRate) {
  const struct {
    SettingValue fps;
    std::optional<double> period;
  } cases[] = {
      {std::int64_t{8}, 0.125},
      {std::int64_t{1}, 1.0},
      {2.5, 0.4},
      {std::string("4"), 0.25},
      {std::int64_t{0}, std::nullopt},
      {std::int64_t{-2}, std::nullopt},
      {-0.5, std::nullopt},
      {std::string("fast"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screenshot_period(c.fps), c.period) << to_json(c.fps).dump();
  }
}

}  // namespace
}  // namespace quillane
