#include "macro/macro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "macro/macros.h"
#include "macro_fixture.h"
#include "shared/failure.h"

namespace quillane {
namespace {

using testing::click;
using testing::event_list;
using testing::key;
using testing::MacroWorld;
using testing::move;
using testing::scroll;

KeyEvent user_key(int vk, std::string character, bool pressed) {
  return KeyEvent{vk, false, pressed, character};
}
MouseEvent user_move(int x, int y) { return MouseEvent{MouseEvent::Kind::move, x, y}; }
MouseEvent user_button(MouseButton button, int x, int y, bool pressed) {
  return MouseEvent{MouseEvent::Kind::button, x, y, button, pressed};
}
MouseEvent user_wheel(int dx, int dy) {
  return MouseEvent{MouseEvent::Kind::wheel, 5, 5, MouseButton::left, false, dx, dy};
}

class MacroTest : public ::testing::Test, protected MacroWorld {
 protected:
  // Plays `events` from a file through the headless controller and waits for the worker to end.
  void play(const Json& events) {
    put_macro("m", events);
    choose("m");
    appt.start_playback();
    appt.macro_instance().join_workers();
  }
  void play(std::initializer_list<Json> events) { play(testing::array_of(events)); }

  testing::DiagCapture diags;
  MacroApplication appt{gv, fake.platform};
};

TEST_F(MacroTest, RecordsEveryKindWithTheTimeSinceThePreviousEvent) {
  Macro& macro = appt.macro_instance();
  // Typing before the recording records nothing and leaves the time base alone.
  double before = macro.time();
  fake.input.user_key(user_key(0x41, "a", true));
  EXPECT_EQ(macro.time(), before);

  macro.start_record();
  fake.clock.advance(0.5);
  fake.input.user_mouse(user_move(10, 20));
  fake.clock.advance(0.25);
  fake.input.user_mouse(user_button(MouseButton::left, 10, 20, true));
  fake.input.user_mouse(user_button(MouseButton::right, 11, 21, false));
  fake.input.user_mouse(user_button(MouseButton::middle, 12, 22, true));
  fake.clock.advance(1.0);
  // A fourth button adds nothing, but the next interval counts from it.
  fake.input.user_mouse(user_button(MouseButton::x1, 12, 22, true));
  fake.clock.advance(0.125);
  fake.input.user_mouse(user_wheel(-1, 2));
  // Ctrl+D: Ctrl as a named key, D as "d".
  fake.input.user_key(user_key(0xA2, "", true));
  fake.input.user_key(user_key(0x44, "d", true));
  fake.input.user_key(user_key(0x44, "d", false));
  fake.input.user_key(user_key(0xA2, "", false));
  fake.input.user_key(user_key(97, "1", true));
  macro.stop_record();
  // After the recording nothing is recorded any more.
  fake.input.user_key(user_key(0x42, "b", true));
  fake.input.user_mouse(user_move(1, 1));

  EXPECT_EQ(gv.macro_events.get(), event_list({
                                       move(10, 20, 0.5),
                                       click("leftClickEvent", 10, 20, 0.25, true),
                                       click("rightClickEvent", 11, 21, 0.0, false),
                                       click("middleClickEvent", 12, 22, 0.0, true),
                                       scroll(-1, 2, 0.125),
                                       key("Key.ctrl_l", 0.0, true),
                                       key("d", 0.0, true),
                                       key("d", 0.0, false),
                                       key("Key.ctrl_l", 0.0, false),
                                       key("<97>", 0.0, true),
                                   }));
  EXPECT_EQ(fake.input.running_mouse_hooks(), 0u);
  EXPECT_EQ(fake.input.running_keyboard_hooks(), 1u);
}

// A recording whose mouse hook does not start never began: the list that was there stays, so that the
// controller going back to idle has nothing of it to save.
TEST_F(MacroTest, AFailedMouseHookLeavesTheListAsItWasAndANewRecordingStartsEmpty) {
  const Json before = event_list({move(1, 1, 0)});
  gv.macro_events.set(before);
  fake.input.fail_mouse_hook = true;
  EXPECT_THROW(appt.macro_instance().start_record(), Failure);
  EXPECT_FALSE(appt.macro_instance().recording());
  // Keys are not recorded without the recording's mouse hook.
  fake.input.user_key(user_key(0x41, "a", true));
  EXPECT_EQ(gv.macro_events.get(), before);

  fake.input.fail_mouse_hook = false;
  appt.macro_instance().start_record();
  EXPECT_EQ(gv.macro_events.get(), event_list(Json::array()));
  appt.macro_instance().stop_record();
}

// Intervals are measured on the monotonic clock: a wall clock set back by time sync in the middle of a
// recording would give a negative interval, an event the player skips (a lost button release).
TEST_F(MacroTest, AWallClockSetBackDuringARecordingKeepsTheIntervals) {
  Macro& macro = appt.macro_instance();
  macro.start_record();
  fake.clock.advance(0.5);
  fake.input.user_mouse(user_button(MouseButton::left, 1, 2, true));
  fake.clock.set_wall(fake.clock.now() - 3600);
  fake.clock.advance(0.25);
  fake.input.user_mouse(user_button(MouseButton::left, 1, 2, false));
  macro.stop_record();
  EXPECT_EQ(gv.macro_events.get(), event_list({click("leftClickEvent", 1, 2, 0.5, true),
                                               click("leftClickEvent", 1, 2, 0.25, false)}));
}

TEST_F(MacroTest, PlaysEachEventAfterItsWaitAndReleasesLeftAndMiddleAtTheEnd) {
  play({
      move(10, 20, 0.5),
      click("leftClickEvent", 30, 40, 0.25, true),
      click("leftClickEvent", 30, 40, 0, false),
      click("rightClickEvent", 50, 60, 1.0, true),
      scroll(0, -1, 0),
      key("Key.f3", 0, true),
      key("a", 0, true),
      key("a", 0, false),
      key("<96>", 0, true),
      key(nullptr, 2.0, true),
      key("Key.nosuchkey", 0, true),
      key("<65>", 0, true),
      {{"type", "unknownEvent"}, {"timestamp", 0.125}},
  });
  EXPECT_EQ(fake.input.log(),
            (std::vector<std::string>{
                "move 10 20",
                "move 30 40",
                "press left",
                "move 30 40",
                "release left",
                "move 50 60",
                "press right",
                "scroll 0 -1",
                "press vk 114",
                "press char a",
                "release char a",
                "press char 0",
                // The end: every key pressed, once, in order; then left and middle, not right.
                "release vk 114",
                "release char a",
                "release char 0",
                "release left",
                "release middle",
            }));
  double waited = 0;
  for (double s : fake.clock.sleeps()) waited += s;
  EXPECT_NEAR(waited, 3.875, 1e-9);
  EXPECT_FALSE(appt.playing());
  EXPECT_TRUE(diags.lines().empty());
}

// The time spent performing events is never made up for, but what a sleep overshoots comes off the next
// waits, so a macro of many short intervals does not stretch by the timer's lateness at every event.
TEST_F(MacroTest, WhatASleepOvershootsComesOffTheNextWait) {
  fake.clock.on_sleep = [&](double) { fake.clock.advance(0.004); };
  play({move(1, 1, 0.01), move(2, 2, 0.01), move(3, 3, 0.01), move(4, 4, 0.002), move(5, 5, 0.01)});
  const auto sleeps = fake.clock.sleeps();
  const double expected[] = {0.01, 0.006, 0.006, 0.008};
  ASSERT_EQ(sleeps.size(), std::size(expected));
  // The fourth interval is shorter than the lateness: no sleep, and what is left comes off the fifth.
  for (std::size_t i = 0; i < sleeps.size(); ++i) EXPECT_NEAR(sleeps[i], expected[i], 1e-9) << i;
  EXPECT_EQ(fake.input.log().size(), 7u);
}

TEST_F(MacroTest, AnEmptyListReleasesTheButtonsAndEndsTheRun) {
  play(Json::array());
  EXPECT_EQ(fake.input.log(), (std::vector<std::string>{"release left", "release middle"}));
  EXPECT_FALSE(appt.playing());
  EXPECT_FALSE(appt.macro_instance().playing());
}

TEST_F(MacroTest, AStopDuringTheWaitStillMovesThePointerButPressesNoKey) {
  for (bool before_key : {false, true}) {
    fake.input.clear_log();
    std::atomic<bool> stopped{false};
    fake.clock.on_sleep = [&](double) {
      if (!stopped.exchange(true)) appt.stop_playback();
    };
    play({before_key ? key("x", 10, true) : move(7, 8, 10), move(9, 9, 0)});
    fake.clock.on_sleep = nullptr;
    std::vector<std::string> expected;
    if (!before_key) expected.push_back("move 7 8");
    expected.insert(expected.end(), {"release left", "release middle"});
    EXPECT_EQ(fake.input.log(), expected) << before_key;
    EXPECT_FALSE(appt.playing());
  }
}

TEST_F(MacroTest, AKeyOfTwoCharactersShowsTheErrorBoxAndEndsTheRun) {
  play({key("a", 0, true), key("ab", 0, true), key("b", 0, true)});
  const testing::FakeDialogs::Shown box{"error", "Error",
                                        "Error during playback \"ab\". Please open an issue on Github."};
  EXPECT_EQ(fake.dialogs.shown, std::vector<testing::FakeDialogs::Shown>{box});
  EXPECT_EQ(fake.input.log(),
            (std::vector<std::string>{"press char a", "release char a", "release left", "release middle"}));
  EXPECT_FALSE(appt.playing());

  // As the last event: the run releases everything and its second report is ignored.
  fake.input.clear_log();
  play({key("ab", 0, false)});
  EXPECT_EQ(fake.dialogs.shown.size(), 2u);
  EXPECT_EQ(fake.input.log(), (std::vector<std::string>{"release left", "release middle"}));
  EXPECT_FALSE(appt.playing());
}

// Windows reports input to an elevated program's window as sent and drops it: the run still sends it (the
// window in front may change back), but says so once per run, and asks about a window only when it is new.
TEST_F(MacroTest, ARunTowardsAnElevatedWindowSaysSoOncePerRun) {
  fake.input.set_elevated(5, true);
  const struct {
    const char* what;
    std::vector<std::uint64_t> windows;  // in front before the run, then after each wait
    std::size_t lines;
    int queries;
  } cases[] = {
      {"our own windows", {1, 1, 1, 1}, 0, 1},
      {"an elevated window from the start", {5, 5, 5, 5}, 1, 1},
      {"one that comes to the front and goes, twice", {1, 5, 1, 5}, 1, 4},
      {"the desktop, then an elevated one", {0, 0, 5, 5}, 1, 1},
  };
  for (const auto& c : cases) {
    testing::DiagCapture lines;
    fake.input.clear_log();
    fake.input.reach_queries = 0;
    std::size_t step = 0;
    fake.input.foreground = c.windows[0];
    fake.clock.on_sleep = [&](double) {
      fake.input.foreground = c.windows[std::min(++step, std::size_t{3})];
    };
    // Each wait is one sleep of the fake clock.
    play({move(1, 1, 0.25), key("a", 0.25, true), key("a", 0.25, false)});
    fake.clock.on_sleep = nullptr;
    EXPECT_EQ(lines.lines().size(), c.lines) << c.what;
    if (c.lines == 1) {
      EXPECT_NE(lines.lines()[0].find("as administrator"), std::string::npos) << c.what;
    }
    EXPECT_EQ(fake.input.reach_queries, c.queries) << c.what;
    // Sent all the same: the window in front may change back.
    EXPECT_EQ(fake.input.log().size(), 6u) << c.what;
    EXPECT_FALSE(appt.playing()) << c.what;
  }
}

// The secure desktop refuses every event: the run tries to release what it holds, says so and ends as if it
// had ended by itself. Windows still holds those keys down, so the worker tries the releases again once a
// second until the desktop accepts input, and says so once more when they went in.
TEST_F(MacroTest, ADesktopThatRefusesInputEndsTheRunAndItsKeysAreReleasedWhenItAcceptsInputAgain) {
  int sleeps = 0;
  fake.clock.on_sleep = [&](double) {
    ++sleeps;
    // In the first slice of the move's wait the lock screen comes; in the second retry's first it goes.
    if (sleeps == 1) fake.input.injection = Injection::desktop_refused;
    if (sleeps == 9) fake.input.injection = Injection::sent;
  };
  play({key("Key.ctrl_l", 0, true), key("a", 0, true), move(1, 1, 1), move(2, 2, 0), key("b", 0, true)});
  const std::vector<std::string> refused_releases{"refused release vk 162", "refused release char a",
                                                  "refused release left", "refused release middle"};
  std::vector<std::string> expected{"press vk 162", "press char a", "refused move 1 1"};
  for (int attempt = 0; attempt < 2; ++attempt)
    expected.insert(expected.end(), refused_releases.begin(), refused_releases.end());
  for (const char* line : {"release vk 162", "release char a", "release left", "release middle"})
    expected.push_back(line);
  EXPECT_EQ(fake.input.log(), expected);
  // The move's wait, then two retries a second apart.
  EXPECT_EQ(sleeps, 12);
  ASSERT_EQ(diags.lines().size(), 3u) << ::testing::PrintToString(diags.lines());
  EXPECT_NE(diags.lines()[0].find("refuses input"), std::string::npos);
  EXPECT_NE(diags.lines()[1].find("2 keys and the left and middle buttons"), std::string::npos);
  EXPECT_NE(diags.lines()[2].find("accepts input again"), std::string::npos);
  EXPECT_FALSE(appt.playing());
  EXPECT_FALSE(appt.macro_instance().playing());
}

// Once the desktop accepts input again, the next macro's start releases what a refused run left held before
// its first event, and so does the program's end; the refused run's worker then stops retrying.
TEST(MacroRefusedRelease, TheNextStartOrTheProgramsEndReleasesWhatARefusedRunLeftHeld) {
  const struct {
    const char* what;
    bool next_start;
    std::vector<std::string> log;
  } cases[] = {
      {"the next start",
       true,
       {"release char w", "release left", "release middle", "press char b", "release char b",
        "release char b", "release left", "release middle"}},
      {"the program's end", false, {"release char w", "release left", "release middle"}},
  };
  for (const auto& c : cases) {
    MacroWorld world;
    testing::DiagCapture diags;
    MacroApplication appt{world.gv, world.fake.platform};
    std::atomic<int> sleeps{0};
    std::promise<void> retrying, acted;
    auto act = acted.get_future().share();
    world.fake.clock.on_sleep = [&](double) {
      const int n = ++sleeps;
      if (n == 1) world.fake.input.injection = Injection::desktop_refused;
      // The worker's first retry wait: it holds there until the test has acted.
      if (n == 5) {
        retrying.set_value();
        act.wait();
      }
    };
    world.put_macro("locked", {key("w", 0, true), move(1, 1, 1)});
    world.put_macro("next", {key("b", 0, true), key("b", 0, false)});
    world.choose("locked");
    appt.start_playback();
    ASSERT_EQ(retrying.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << c.what << ": the refused worker never retried";
    EXPECT_FALSE(appt.playing()) << c.what;
    world.fake.input.injection = Injection::sent;
    world.fake.input.clear_log();
    if (c.next_start) {
      world.choose("next");
      appt.start_playback();
    } else {
      appt.end_playback_now();
    }
    // Released by the action itself, while the refused worker still sits in its wait.
    const std::vector<std::string> released{"release char w", "release left", "release middle"};
    std::vector<std::string> now = world.fake.input.log();
    now.resize(std::min(now.size(), released.size()));
    EXPECT_EQ(now, released) << c.what;
    acted.set_value();
    appt.macro_instance().join_workers();
    EXPECT_EQ(world.fake.input.log(), c.log) << c.what;
    // The refused worker stopped after the wait it was in.
    EXPECT_EQ(sleeps, 8) << c.what;
    ASSERT_EQ(diags.lines().size(), 3u) << c.what << ::testing::PrintToString(diags.lines());
    EXPECT_NE(diags.lines()[2].find("accepts input again: 1 key and"), std::string::npos) << c.what;
  }
}

TEST_F(MacroTest, MalformedEventsAreSkippedWithOneLineEach) {
  const Json malformed[] = {
      Json(5),
      Json{{"x", 1}, {"y", 1}, {"timestamp", 0}},
      Json{{"type", "cursorMove"}, {"x", 1}, {"y", 1}},
      Json{{"type", "cursorMove"}, {"x", 1}, {"y", 1}, {"timestamp", -1.0}},
      Json{{"type", "cursorMove"}, {"x", 1}, {"y", 1}, {"timestamp", "1"}},
      Json{{"type", "cursorMove"}, {"x", "1"}, {"y", 1}, {"timestamp", 1}},
      Json{{"type", "cursorMove"}, {"x", 1.5}, {"y", 1}, {"timestamp", 1}},
      Json{{"type", "cursorMove"}, {"x", 1e12}, {"y", 1}, {"timestamp", 1}},
      Json{{"type", "cursorMove"}, {"x", 5000000000LL}, {"y", 1}, {"timestamp", 1}},
      Json{{"type", "leftClickEvent"}, {"x", 1}, {"y", 1}, {"timestamp", 1}},
      Json{{"type", "scrollEvent"}, {"dx", 1}, {"timestamp", 1}},
      Json{{"type", "keyboardEvent"}, {"key", 3}, {"timestamp", 1}, {"pressed", true}},
      Json{{"type", "keyboardEvent"}, {"key", "a"}, {"timestamp", 1}, {"pressed", 1}},
      Json{{"type", 7}, {"timestamp", 1}},
  };
  Json events = Json::array();
  for (const Json& event : malformed) events.push_back(event);
  events.push_back(move(3, 4, 0.5));
  play(events);
  EXPECT_EQ(diags.lines().size(), std::size(malformed));
  EXPECT_EQ(fake.input.log(), (std::vector<std::string>{"move 3 4", "release left", "release middle"}));
  EXPECT_EQ(fake.clock.sleeps(), (std::vector<double>{0.25, 0.25}));
}

TEST_F(MacroTest, AListWithoutEventsPlaysNothingAndEnds) {
  for (const char* text : {"[1, 2]", "{\"events\": 3}", "{}", "\"text\""}) {
    fake.input.clear_log();
    fake.files.put(path("m"), text);
    choose("m");
    appt.start_playback();
    appt.macro_instance().join_workers();
    EXPECT_EQ(fake.input.log(), (std::vector<std::string>{"release left", "release middle"})) << text;
    EXPECT_FALSE(appt.playing()) << text;
  }
}

// Once a newer run has started, an older one still waiting performs nothing more: neither its pending event
// nor its releases (the newer run owns the keys and buttons now, and may be holding the left one mid-drag),
// and its worker ends at the next slice of its wait instead of waiting it out, so stopped runs never pile up.
TEST_F(MacroTest, ANewerRunLeavesTheOlderOneNothingMoreToDo) {
  put_macro("old", {key("a", 0, true), move(7, 7, 10), key("y", 0, true)});
  put_macro("new", {click("leftClickEvent", 1, 1, 0, true), move(2, 2, 0)});
  std::mutex mutex;
  std::map<std::thread::id, int> sleeps;
  std::atomic<bool> first{true}, restarted{false};
  fake.clock.on_sleep = [&](double) {
    {
      std::lock_guard lock(mutex);
      ++sleeps[std::this_thread::get_id()];
    }
    // The old worker, in the first slice of its wait: the user stops it and starts the new macro.
    if (!first.exchange(false)) return;
    appt.stop_playback();
    choose("new");
    appt.start_playback();
    restarted = true;
  };
  choose("old");
  appt.start_playback();
  testing::spin_until([&] { return restarted && !appt.playing(); });
  appt.macro_instance().join_workers();
  // The key the old run still held is released at the new run's end, with the new run's own.
  EXPECT_EQ(fake.input.log(), (std::vector<std::string>{"press char a", "move 1 1", "press left", "move 2 2",
                                                        "release char a", "release left", "release middle"}));
  // Only the old worker slept, and only the one slice in which the new run started.
  EXPECT_EQ(sleeps.size(), 1u);
  EXPECT_EQ(sleeps.begin()->second, 1);
}

// A stop that comes from the owner never calls back into it. The owner here does what the controller does:
// it clears its own flag in one step and then stops the player. Had the player called back, the new run's
// flag, set between the two (a Play press on the GUI thread just then), would have been cleared again, and
// the controller would show idle while the new run plays.
TEST_F(MacroTest, AStopFromTheOwnerNeverCallsBackIntoIt) {
  struct Owner final : MacroOwner {
    void stop_playback() override {
      ++calls;
      if (!playing.exchange(false)) return;
      if (!new_run.exchange(true)) playing = true;  // the new run's start lands here
      macro->stop_playback();
    }
    std::atomic<int> calls{0};
    std::atomic<bool> playing{false};
    std::atomic<bool> new_run{false};
    Macro* macro = nullptr;
  } owner;
  Macro macro(owner, gv, fake.platform);
  owner.macro = &macro;
  macro.stop_playback();
  EXPECT_EQ(owner.calls, 0);

  // A run that ends by itself reports once, and the flag set after that report stands.
  owner.playing = true;
  gv.macro_events.set(event_list(Json::array()));
  macro.start_playback();
  macro.join_workers();
  EXPECT_EQ(owner.calls, 1);
  EXPECT_TRUE(owner.playing);
  EXPECT_FALSE(macro.playing());
}

// What the player injects comes back through the hooks as the same key texts; keypad keys come back as the
// characters they played.
TEST_F(MacroTest, APlaybackRecordedByASecondControllerGivesTheSameKeyTexts) {
  MacroApplication tab{gv, fake.platform};
  put_macro("m", {move(0, 0, 1), key("Key.shift", 0, true), key("A", 0, true), key("A", 0, false),
                  key("Key.shift", 0, false), key("\xC3\xA9", 0, true), key("<105>", 0, true), move(4, 5, 0),
                  scroll(1, 0, 0)});
  choose("m");
  appt.load_macro();
  // The recording starts while the player waits before its first event.
  fake.clock.on_sleep = [&](double) {
    if (!tab.macro_instance().recording()) tab.macro_instance().start_record();
  };
  appt.macro_instance().start_playback();
  appt.macro_instance().join_workers();
  tab.macro_instance().stop_record();
  Json recorded = gv.macro_events.get()["events"];
  std::vector<std::string> texts;
  for (const Json& event : recorded)
    if (event["type"] == "keyboardEvent")
      texts.push_back(event["key"].get<std::string>() + (event["pressed"] ? "+" : "-"));
  EXPECT_EQ(texts, (std::vector<std::string>{"Key.shift+", "A+", "A-", "Key.shift-", "\xC3\xA9+", "9+",
                                             "Key.shift-", "A-", "\xC3\xA9-", "9-"}));
  ASSERT_EQ(recorded.size(), 15u);
  EXPECT_EQ(recorded[7], move(4, 5, 0.0));
  EXPECT_EQ(recorded[8], scroll(1, 0, 0.0));
  EXPECT_EQ(recorded[13], click("leftClickEvent", 4, 5, 0.0, false));
  EXPECT_EQ(recorded[14], click("middleClickEvent", 4, 5, 0.0, false));
}

}  // namespace
}  // namespace quillane
