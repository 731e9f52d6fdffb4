#include "service/inactivity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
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
    ControllerActivity controllers;
    EXPECT_DOUBLE_EQ(get_idle_duration(idle, controllers), c.seconds) << c.last_input << " -> " << c.now;
  }
  testing::FakeIdle unknown;
  unknown.known = false;
  unknown.last_input = 0;
  ControllerActivity controllers;
  EXPECT_EQ(get_idle_duration(unknown, controllers), 0.0);
}

// Each step moves the tick counter, then the monitor tests.
TEST(GetIdleDuration, AControllerInUseIsActivityAndAStillOrAbsentOneIsNot) {
  using Packets = std::vector<std::optional<std::uint32_t>>;
  const struct {
    const char* what;
    std::vector<std::pair<std::uint32_t, Packets>> polls;  // tick, the four slots
    double seconds;                                        // idle at the last poll
    std::uint32_t last_input = 0;                          // the keyboard's and mouse's
  } cases[] = {
      {"no controller", {{1000, {}}, {400'000, {}}}, 400.0},
      {"one that stays still", {{1000, {7}}, {200'000, {7}}, {400'000, {7}}}, 400.0},
      {"a moving one", {{1000, {7}}, {200'000, {9}}, {400'000, {9}}}, 200.0},
      {"moving right up to the test", {{1000, {7}}, {200'000, {8}}, {400'000, {9}}}, 0.0},
      {"the second slot moves", {{1000, {7, 3}}, {300'000, {7, 4}}, {400'000, {7, 4}}}, 100.0},
      {"one plugged in", {{1000, {}}, {350'000, {std::nullopt, 0}}, {400'000, {std::nullopt, 0}}}, 50.0},
      {"one that went away", {{1000, {7}}, {350'000, {}}, {400'000, {}}}, 400.0},
      // What is there at the first poll says nothing of when it was last used.
      {"first poll only", {{400'000, {12}}}, 400.0},
      // The keyboard, used after the controller, is the later input.
      {"keyboard later", {{1000, {7}}, {100'000, {8}}, {400'000, {8}}}, 10.0, 390'000},
  };
  for (const auto& c : cases) {
    testing::FakeIdle idle;
    ControllerActivity controllers;
    idle.last_input = c.last_input;
    double seconds = -1;
    for (const auto& [tick, slots] : c.polls) {
      idle.now = tick;
      for (std::size_t slot = 0; slot < kControllerSlots; ++slot)
        idle.set_controller(slot, slot < slots.size() ? slots[slot] : std::nullopt);
      seconds = get_idle_duration(idle, controllers);
    }
    EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.what;
  }
}

TEST(GetIdleDuration, ControllerActivityIsMeasuredAcrossTheWrapToo) {
  testing::FakeIdle idle;
  ControllerActivity controllers;
  idle.last_input = 0x8000'0000u;
  idle.now = 0xFFFF'F000u;
  idle.set_controller(0, 1);
  (void)get_idle_duration(idle, controllers);
  idle.now = 0xFFFF'FC18u;
  idle.set_controller(0, 2);
  (void)get_idle_duration(idle, controllers);
  idle.now = 2'000;
  EXPECT_DOUBLE_EQ(get_idle_duration(idle, controllers), 3.0);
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
    ControllerActivity controllers;
    monitor_inactivity_pass(300, idle, controllers, showshutdown);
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

// A customer plays with a gamepad for 20 minutes on a PC set to 5: the keyboard and mouse stay untouched the
// whole time, the controller's packet number moves between the monitor's tests, and no countdown is asked
// for until the controller has been still for more than 5 minutes.
TEST(MonitorInactivity, AGamepadInPlayKeepsThePCAwake) {
  FakeService s;
  s.gv.automaticshutdown.set("5 Minutes");
  s.fake.idle.last_input = s.fake.idle.now.load();
  s.fake.idle.set_controller(0, 100);
  std::uint32_t packet = 100;
  std::vector<bool> asked;
  s.fake.clock.on_sleep = [&](double seconds) {
    asked.push_back(s.ctx.showshutdown);
    s.fake.idle.now += static_cast<std::uint32_t>(seconds * 1000);
    // Played for the first 240 passes (20 minutes), then put down.
    if (asked.size() < 240) s.fake.idle.set_controller(0, ++packet);
    if (asked.size() == 310) throw StopLoop{};
  };
  EXPECT_THROW(monitor_inactivity(s.ctx), StopLoop);
  const auto first_ask = std::find(asked.begin(), asked.end(), true) - asked.begin();
  // The last move is seen at the test after pass 239; more than 300 s after it is 61 passes later.
  EXPECT_EQ(first_ask, 240 + 60);
  EXPECT_EQ(s.fake.idle.controller_polls, 310);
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
  ControllerActivity controllers;
  w.s.fake.idle.idle_for(300.5);
  monitor_inactivity_pass(300, w.s.fake.idle, controllers, w.s.ctx.showshutdown);
  w.s.fake.idle.idle_for(0.0);
  monitor_inactivity_pass(300, w.s.fake.idle, controllers, w.s.ctx.showshutdown);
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
