#include "service/inactivity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_service.h"
#include "shared/thresholds.h"

namespace quillane {
namespace {

using testing::DiagCapture;
using testing::FakeService;
using testing::StopLoop;

TEST(GetThreshold, MapsTheSevenChoicesAndNothingElse) {
  const struct {
    const char* setting;
    int seconds;
  } cases[] = {
      {"Never", 0},         {"5 Minutes", 300},   {"10 Minutes", 600},  {"15 Minutes", 900},
      {"20 Minutes", 1200}, {"25 Minutes", 1500}, {"30 Minutes", 1800}, {"", 0},
      {"5 minutes", 0},     {"5 Minutes ", 0},    {"35 Minutes", 0},    {"300", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(get_threshold(c.setting), c.seconds) << '"' << c.setting << '"';
}

TEST(GetIdleDuration, IsTheUnsignedTickDifferenceAlsoAcrossTheWrap) {
  const struct {
    std::uint32_t last_input;
    std::uint32_t now;
    double seconds;
  } cases[] = {
      {5'000'000, 5'000'000, 0.0},
      {5'000'000, 5'300'100, 300.1},
      // Past 24.8 days the counter's top bit is set.
      {0x7FFF'FFF0u, 0x8000'1000u, 4.112},
      // The counter wrapped to 0 between the input and now.
      {0xFFFF'FC18u, 2'000, 3.0},
      {0xFFFF'FFFFu, 0, 0.001},
  };
  for (const auto& c : cases) {
    testing::FakeIdle idle;
    idle.last_input = c.last_input;
    idle.now = c.now;
    EXPECT_DOUBLE_EQ(get_idle_duration(idle), c.seconds) << c.last_input << " -> " << c.now;
  }
  testing::FakeIdle unknown;
  unknown.known = false;
  unknown.last_input = 0;
  EXPECT_EQ(get_idle_duration(unknown), 0.0);
}

TEST(MonitorInactivity, AsksForACountdownOnlyPastTheThreshold) {
  const struct {
    double idle;
    bool known;
    bool asked;
  } cases[] = {
      {299.0, true, false}, {300.0, true, false},   {300.1, true, true},
      {4000.0, true, true}, {4000.0, false, false},
  };
  for (const auto& c : cases) {
    testing::FakeIdle idle;
    idle.idle_for(c.idle);
    idle.known = c.known;
    std::atomic<bool> showshutdown{false};
    monitor_inactivity_pass(300, idle, showshutdown);
    EXPECT_EQ(showshutdown.load(), c.asked) << c.idle;
  }
}

TEST(MonitorInactivity, TestsAtOnceThenEveryFiveSecondsAndInputDoesNotCallItOff) {
  FakeService s;
  s.gv.automaticshutdown.set("5 Minutes");
  s.fake.idle.idle_for(301.0);
  std::vector<bool> asked;
  s.fake.clock.on_sleep = [&](double) {
    asked.push_back(s.ctx.showshutdown);
    // Somebody touches the PC after the first test.
    s.fake.idle.idle_for(0.0);
    if (asked.size() == 3) throw StopLoop{};
  };
  EXPECT_THROW(monitor_inactivity(s.ctx), StopLoop);
  EXPECT_EQ(s.fake.clock.sleeps(), (std::vector<double>{5.0, 5.0, 5.0}));
  EXPECT_EQ(asked, (std::vector<bool>{true, true, true}));
}

TEST(MonitorInactivity, NeverOrAnUnknownSettingEndsTheMonitorAtOnce) {
  for (const char* setting : {"Never", "45 Minutes"}) {
    FakeService s;
    s.gv.automaticshutdown.set(setting);
    s.fake.idle.idle_for(100'000.0);
    DiagCapture diags;
    monitor_inactivity(s.ctx);
    EXPECT_TRUE(s.fake.clock.sleeps().empty()) << setting;
    EXPECT_FALSE(s.ctx.showshutdown) << setting;
    EXPECT_EQ(diags.lines(), std::vector<std::string>{"The idle shutdown is off: automatic shutdown is \"" +
                                                      std::string(setting) + "\""});
  }
}

// ---- the watcher ------------------------------------------------------------------------------------------

struct Watcher {
  FakeService s;
  std::shared_ptr<ShutdownTimer> timer = std::make_shared<ShutdownTimer>(
      s.gv.isshutdowntimershowing, s.fake.clock, s.fake.shell, s.threads.starter());
  // Each opening of the window: whether the window was marked open as it opened.
  std::vector<bool> openings;
  bool opens = true;

  Watcher() {
    s.ctx.run_shutdown_timer = [this](ShutdownTimer&) {
      openings.push_back(s.gv.isshutdowntimershowing);
      return opens;
    };
  }
};

TEST(ShowShutdownTimer, OpensTheWindowWhenAskedAndClearsTheRequestAfterItClosed) {
  Watcher w;
  EXPECT_TRUE(showshutdowntimer_pass(w.s.ctx, *w.timer));
  EXPECT_TRUE(w.openings.empty());

  w.s.ctx.showshutdown = true;
  EXPECT_TRUE(showshutdowntimer_pass(w.s.ctx, *w.timer));
  EXPECT_EQ(w.openings, std::vector<bool>{true});
  EXPECT_FALSE(w.s.ctx.showshutdown);
  // Closed without Cancel (the fake window just returns): still marked open, so no second window opens.
  w.s.ctx.showshutdown = true;
  EXPECT_TRUE(showshutdowntimer_pass(w.s.ctx, *w.timer));
  EXPECT_EQ(w.openings.size(), 1u);
  EXPECT_TRUE(w.s.ctx.showshutdown);
  // After Cancel a new request opens a new window.
  w.s.gv.isshutdowntimershowing = false;
  EXPECT_TRUE(showshutdowntimer_pass(w.s.ctx, *w.timer));
  EXPECT_EQ(w.openings.size(), 2u);
}

TEST(ShowShutdownTimer, AWindowThatCannotOpenEndsTheWatcherForGood) {
  Watcher w;
  w.opens = false;
  w.s.ctx.showshutdown = true;
  int sleeps = 0;
  w.s.fake.clock.on_sleep = [&](double) {
    if (++sleeps == 10) throw StopLoop{};
  };
  DiagCapture diags;
  EXPECT_NO_THROW(showshutdowntimer(w.s.ctx));
  EXPECT_EQ(w.openings.size(), 1u);
  EXPECT_TRUE(w.s.gv.isshutdowntimershowing);
  EXPECT_TRUE(w.s.fake.clock.sleeps().empty());
  ASSERT_EQ(diags.lines().size(), 1u);
  EXPECT_NE(diags.lines()[0].find("watcher stops"), std::string::npos);
}

// Monitor and watcher together, pass by pass: the request set before somebody moved the mouse still opens
// the window at the watcher's next pass.
TEST(ShowShutdownTimer, RenewedInputBeforeTheNextPassStillOpensTheWindow) {
  Watcher w;
  w.s.fake.idle.idle_for(300.5);
  monitor_inactivity_pass(300, w.s.fake.idle, w.s.ctx.showshutdown);
  w.s.fake.idle.idle_for(0.0);
  monitor_inactivity_pass(300, w.s.fake.idle, w.s.ctx.showshutdown);
  EXPECT_TRUE(showshutdowntimer_pass(w.s.ctx, *w.timer));
  EXPECT_EQ(w.openings.size(), 1u);
}

TEST(ShowShutdownTimer, PassesEveryFiveSeconds) {
  Watcher w;
  w.s.fake.clock.on_sleep = [&](double) {
    if (w.s.fake.clock.sleeps().size() == 3) throw StopLoop{};
  };
  EXPECT_THROW(showshutdowntimer(w.s.ctx), StopLoop);
  EXPECT_EQ(w.s.fake.clock.sleeps(), (std::vector<double>{5.0, 5.0, 5.0}));
}

}  // namespace
}  // namespace quillane
