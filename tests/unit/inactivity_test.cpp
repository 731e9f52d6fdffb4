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

// Controller states for the series below: packet numbers rise as XInput's do, with each change.
GamepadState rest(std::uint32_t packet) { return GamepadState{packet}; }
GamepadState left_stick(std::uint32_t packet, std::int16_t x, std::int16_t y) {
  GamepadState state{packet};
  state.left_x = x;
  state.left_y = y;
  return state;
}
GamepadState right_stick(std::uint32_t packet, std::int16_t x, std::int16_t y) {
  GamepadState state{packet};
  state.right_x = x;
  state.right_y = y;
  return state;
}
GamepadState triggers(std::uint32_t packet, std::uint8_t left, std::uint8_t right) {
  GamepadState state{packet};
  state.left_trigger = left;
  state.right_trigger = right;
  return state;
}
GamepadState buttons(std::uint32_t packet, std::uint16_t down) {
  GamepadState state{packet};
  state.buttons = down;
  return state;
}
constexpr std::uint16_t kButtonA = 0x1000;  // XINPUT_GAMEPAD_A

// Each step moves the tick counter, then the monitor tests.
TEST(GetIdleDuration, AControllerInUseIsActivityAndAStillDriftingOrAbsentOneIsNot) {
  using Slots = std::vector<std::optional<GamepadState>>;
  const auto none = std::nullopt;
  const struct {
    const char* what;
    std::vector<std::pair<std::uint32_t, Slots>> polls;  // tick, the four slots
    double seconds;                                      // idle at the last poll
    std::uint32_t last_input = 0;                        // the keyboard's and mouse's
  } cases[] = {
      {"no controller", {{1000, {}}, {400'000, {}}}, 400.0},
      {"one that stays still", {{1000, {rest(7)}}, {200'000, {rest(7)}}, {400'000, {rest(7)}}}, 400.0},
      // A worn stick wanders near its centre: every test sees a new packet, nobody holds the pad.
      {"drifting inside the dead zone",
       {{1000, {left_stick(7, 5200, -2000)}},
        {200'000, {left_stick(90, 5600, -2300)}},
        {400'000, {left_stick(170, 5100, -1800)}}},
       400.0},
      {"the right stick drifting near the edge of its larger dead zone",
       {{1000, {right_stick(7, 8000, 0)}}, {200'000, {right_stick(8, 6000, 3000)}}},
       200.0},
      {"triggers resting at their threshold",
       {{1000, {triggers(7, 30, 12)}}, {200'000, {triggers(8, 25, 30)}}, {400'000, {triggers(9, 30, 30)}}},
       400.0},
      {"a press",
       {{1000, {rest(7)}}, {200'000, {buttons(8, kButtonA)}}, {400'000, {buttons(8, kButtonA)}}},
       200.0},
      {"a press and its release",
       {{1000, {rest(7)}}, {200'000, {buttons(8, kButtonA)}}, {400'000, {rest(9)}}},
       0.0},
      {"a trigger pressed past the threshold",
       {{1000, {triggers(7, 0, 0)}}, {300'000, {triggers(8, 0, 31)}}, {400'000, {triggers(8, 0, 31)}}},
       100.0},
      {"a stick pushed out of its dead zone",
       {{1000, {left_stick(7, 1000, 1000)}}, {250'000, {left_stick(8, 6000, 5600)}}},
       0.0},
      // A flick inside the dead zone, from one side to the other, is a thumb on the stick.
      {"a stick moved farther than its dead zone within it",
       {{1000, {left_stick(7, -5000, 0)}},
        {300'000, {left_stick(8, 5000, 0)}},
        {400'000, {left_stick(8, 5000, 0)}}},
       100.0},
      {"the second slot pressed",
       {{1000, {rest(7), rest(3)}},
        {300'000, {rest(7), buttons(4, kButtonA)}},
        {400'000, {rest(7), buttons(4, kButtonA)}}},
       100.0},
      {"one plugged in", {{1000, {}}, {350'000, {none, rest(0)}}, {400'000, {none, rest(0)}}}, 50.0},
      {"one that went away", {{1000, {buttons(7, kButtonA)}}, {350'000, {}}, {400'000, {}}}, 400.0},
      // What is there at the first poll says nothing of when it was last used.
      {"first poll only", {{400'000, {buttons(12, kButtonA)}}}, 400.0},
      // The keyboard, used after the controller, is the later input.
      {"keyboard later",
       {{1000, {rest(7)}}, {100'000, {buttons(8, kButtonA)}}, {400'000, {buttons(8, kButtonA)}}},
       10.0,
       390'000},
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
  idle.set_controller(0, rest(1));
  (void)get_idle_duration(idle, controllers);
  idle.now = 0xFFFF'FC18u;
  idle.set_controller(0, buttons(2, kButtonA));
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
// for until the controller has been still for more than 5 minutes. A pad left on the desk with a worn stick
// moves its packet number just as often, and the PC goes to sleep on time.
TEST(MonitorInactivity, AGamepadInPlayKeepsThePCAwakeAndADriftingOneDoesNot) {
  const struct {
    const char* what;
    GamepadState (*at)(std::uint32_t packet);
    std::ptrdiff_t first_ask;
  } cases[] = {
      // The last press is seen at the test after pass 239; more than 300 s after it is 61 passes later.
      {"in play", [](std::uint32_t p) { return buttons(p, p % 2 ? kButtonA : 0); }, 240 + 60},
      {"drifting",
       [](std::uint32_t p) {
         return left_stick(p, static_cast<std::int16_t>(4000 + p % 7 * 150), static_cast<std::int16_t>(-900));
       },
       61},
  };
  for (const auto& c : cases) {
    FakeService s;
    s.gv.automaticshutdown.set("5 Minutes");
    s.fake.idle.last_input = s.fake.idle.now.load();
    std::uint32_t packet = 100;
    s.fake.idle.set_controller(0, c.at(packet));
    std::vector<bool> asked;
    s.fake.clock.on_sleep = [&](double seconds) {
      asked.push_back(s.ctx.showshutdown);
      s.fake.idle.now += static_cast<std::uint32_t>(seconds * 1000);
      // In the customer's hands (or drifting) for the first 240 passes (20 minutes), then still.
      if (asked.size() < 240) s.fake.idle.set_controller(0, c.at(++packet));
      if (asked.size() == 310) throw StopLoop{};
    };
    EXPECT_THROW(monitor_inactivity(s.ctx), StopLoop);
    EXPECT_EQ(std::find(asked.begin(), asked.end(), true) - asked.begin(), c.first_ask) << c.what;
    EXPECT_EQ(s.fake.idle.controller_polls, 310) << c.what;
  }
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
