#include "macro/macros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "fakes/fake_macro_view.h"
#include "macro_fixture.h"

namespace quillane {
namespace {

using testing::FakeMacroView;
using testing::key;
using testing::MacroWorld;
using testing::move;

constexpr const char* kIdleNothingChosen = "Record|off Play|off ";
constexpr const char* kIdleWithFile = "Record|on Play|on ";
constexpr const char* kIdleWithoutFile = "Record|on Play|off ";
constexpr const char* kRecording = "Stop/Save|on Play|off Status: Recording...";
constexpr const char* kPlaying = "Record|off Stop|on Status: Playing...";

class MacrosTabTest : public ::testing::Test, protected MacroWorld {
 protected:
  void wait_for_run() {
    tab.macro_instance().join_workers();
    view.run_posted();
  }

  Deployment dep{"https://quillane.example/", "pass", {}, "pcagent"};
  testing::DiagCapture diags;
  // The list that the login filled, before the tab is built.
  bool logged_in = (gv.macrolist.set({"login", "open steam"}), true);
  FakeMacroView view;
  MacroApplication tab{gv, fake.platform, dep, view};
};

TEST_F(MacrosTabTest, StartsWithTheLoginListAndNothingChosen) {
  EXPECT_EQ(view.items, (std::vector<std::string>{"login", "open steam"}));
  EXPECT_EQ(view.state(), kIdleNothingChosen);
  EXPECT_EQ(fake.input.running_keyboard_hooks(), 1u);
}

TEST_F(MacrosTabTest, ChoosingEnablesPlayOnlyWhenTheFileExists) {
  put_macro("login", Json::array());
  const struct {
    std::string name;
    std::string state;
    std::string currentmacro;
  } cases[] = {
      {"login", kIdleWithFile, path("login")},
      {"open steam", kIdleWithoutFile, path("open steam")},
      // Ignored: the state and the chosen file stay as they were.
      {"", kIdleWithoutFile, path("open steam")},
      {"..", kIdleWithoutFile, path("open steam")},
      {"a\\b", kIdleWithoutFile, path("open steam")},
      {"COM1", kIdleWithoutFile, path("open steam")},
      {"login", kIdleWithFile, path("login")},
  };
  for (const auto& c : cases) {
    tab.on_combobox_selected(c.name);
    EXPECT_EQ(view.state(), c.state) << c.name;
    EXPECT_EQ(gv.currentmacro.get(), c.currentmacro) << c.name;
  }
}

TEST_F(MacrosTabTest, RecordsIntoTheChosenFileAndThenOffersPlay) {
  tab.on_combobox_selected("open steam");
  tab.start_record();
  EXPECT_EQ(view.state(), kRecording);
  EXPECT_TRUE(tab.recording());
  // Play is disabled, and a press that comes anyway starts nothing.
  tab.start_playback();
  EXPECT_FALSE(tab.playing());
  // Choosing another macro keeps the buttons; the recording goes into the new choice.
  tab.on_combobox_selected("login");
  EXPECT_EQ(view.state(), kRecording);
  fake.clock.advance(0.5);
  fake.input.user_key(KeyEvent{0x41, false, true, "a"});
  tab.start_record();
  EXPECT_EQ(view.state(), kIdleWithFile);
  EXPECT_FALSE(tab.recording());
  EXPECT_FALSE(fake.files.file_exists(path("open steam")));
  EXPECT_EQ(fake.files.get(path("login")),
            dump_macro_file(testing::event_list(Json::array({key("a", 0.5, true)}))));
}

TEST_F(MacrosTabTest, ASaveFailureLeavesTheTabShowingTheRecording) {
  tab.on_combobox_selected("login");
  fake.files.make_unwritable(path("login"));
  tab.start_record();
  tab.start_record();
  EXPECT_FALSE(tab.recording());
  EXPECT_EQ(view.state(), kRecording);
  EXPECT_EQ(diags.lines().size(), 1u);
}

TEST_F(MacrosTabTest, PlaysAndComesBackToIdleWhenTheRunEnds) {
  put_macro("login", {move(1, 2, 0.5)});
  tab.on_combobox_selected("login");
  // The worker is held in its first wait until the playing state has been read: with the fake clock it
  // would otherwise run to its end before the test looks.
  std::promise<void> looked;
  std::shared_future<void> released = looked.get_future().share();
  fake.clock.on_sleep = [released](double) { released.wait(); };
  tab.start_playback();
  EXPECT_TRUE(tab.playing());
  EXPECT_EQ(view.state(), kPlaying);
  looked.set_value();
  // The worker's end changes the flag at once and the widgets on the GUI thread.
  tab.macro_instance().join_workers();
  EXPECT_FALSE(tab.playing());
  EXPECT_EQ(view.state(), kPlaying);
  EXPECT_EQ(view.run_posted(), 1);
  EXPECT_EQ(view.state(), kIdleWithFile);
  EXPECT_EQ(fake.input.log(), (std::vector<std::string>{"move 1 2", "release left", "release middle"}));
}

// While the window in front is an elevated program's, the tab says that the run does not reach it, and keeps
// saying it once such a run has ended; the next run to a window it reaches shows nothing of it.
TEST_F(MacrosTabTest, ARunThatAnElevatedWindowDoesNotGetSaysSo) {
  constexpr const char* kUnreached = "Record|off Stop|on Status: Blocked (admin window)";
  put_macro("login", {move(1, 2, 0.25), move(3, 4, 0.25)});
  tab.on_combobox_selected("login");
  fake.input.set_elevated(9, true);
  fake.input.foreground = 9;
  std::vector<std::string> seen;
  fake.clock.on_sleep = [&](double) {
    // The second wait: the elevated window has gone.
    if (fake.clock.sleeps().size() == 2) fake.input.foreground = 1;
  };
  tab.start_playback();
  tab.macro_instance().join_workers();
  // Posted by the worker: blocked at the start, reached again, then the end.
  EXPECT_EQ(view.run_posted(), 3);
  EXPECT_EQ(view.state(), "Record|on Play|on Status: Blocked (admin window)");

  fake.clock.on_sleep = [&](double) {
    view.run_posted();
    seen.push_back(view.state());
  };
  fake.input.foreground = 9;
  tab.start_playback();
  tab.macro_instance().join_workers();
  view.run_posted();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), kUnreached);

  fake.clock.on_sleep = nullptr;
  fake.input.foreground = 1;
  tab.start_playback();
  tab.macro_instance().join_workers();
  view.run_posted();
  EXPECT_EQ(view.state(), kIdleWithFile);
}

// The Stop press on the GUI thread while the player waits out a long interval: the tab is idle at once,
// before the worker has done anything more; the worker then waits out the interval, presses no key and
// releases what a run's end releases.
TEST_F(MacrosTabTest, StopDuringALongWaitIsIdleAtOnce) {
  put_macro("login", {key("x", 10, true)});
  tab.on_combobox_selected("login");
  std::promise<void> waiting, stop_pressed;
  std::atomic<bool> first{true};
  fake.clock.on_sleep = [&](double) {
    if (!first.exchange(false)) return;
    waiting.set_value();
    stop_pressed.get_future().wait();
  };
  tab.start_playback();
  waiting.get_future().wait();
  tab.start_playback();
  EXPECT_EQ(view.state(), kIdleWithFile);
  EXPECT_FALSE(tab.playing());
  EXPECT_EQ(view.run_posted(), 0);
  EXPECT_TRUE(fake.input.log().empty());
  stop_pressed.set_value();
  wait_for_run();
  EXPECT_EQ(view.state(), kIdleWithFile);
  EXPECT_EQ(fake.input.log(), (std::vector<std::string>{"release left", "release middle"}));
  double waited = 0;
  for (double s : fake.clock.sleeps()) waited += s;
  EXPECT_NEAR(waited, 10.0, 1e-9);
}

// A recording whose mouse hook does not start goes back to idle with one line, and the chosen file keeps
// what it held: there is no "Stop/Save" that could write an empty list over it.
TEST_F(MacrosTabTest, AMouseHookThatDoesNotStartLeavesTheTabIdleAndTheFileAlone) {
  put_macro("login", {move(1, 2, 0.5)});
  const auto file = fake.files.get(path("login"));
  tab.on_combobox_selected("login");
  fake.input.fail_mouse_hook = true;
  for (int press = 0; press < 2; ++press) {
    tab.start_record();
    EXPECT_FALSE(tab.recording()) << press;
    EXPECT_EQ(view.state(), kIdleWithFile) << press;
  }
  EXPECT_EQ(diags.lines().size(), 2u);
  EXPECT_EQ(fake.files.get(path("login")), file);
  EXPECT_EQ(fake.files.writes(path("login")), 0);
  // Play still plays the file.
  tab.start_playback();
  wait_for_run();
  EXPECT_EQ(fake.input.log(), (std::vector<std::string>{"move 1 2", "release left", "release middle"}));
}

TEST_F(MacrosTabTest, PlayingADeletedFileChangesNothing) {
  tab.on_combobox_selected("open steam");
  tab.start_playback();
  EXPECT_FALSE(tab.playing());
  EXPECT_EQ(view.state(), kIdleWithoutFile);
  EXPECT_EQ(view.run_posted(), 0);
  EXPECT_TRUE(fake.input.log().empty());
}

TEST_F(MacrosTabTest, ARunPostedEndArrivingAfterANewRunLeavesItAlone) {
  put_macro("login", {move(1, 2, 0.5)});
  tab.on_combobox_selected("login");
  tab.start_playback();
  tab.macro_instance().join_workers();
  // The Play press reaches the GUI thread before the worker's posted change. The new run is held in its wait
  // until the check, so that its own end cannot be posted first.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fake.clock.on_sleep = [released](double) { released.wait(); };
  tab.start_playback();
  view.run_posted();
  EXPECT_EQ(view.state(), kPlaying);
  release.set_value();
  wait_for_run();
  EXPECT_EQ(view.state(), kIdleWithFile);
}

TEST_F(MacrosTabTest, RefreshTakesTheNamesOfAGoodAnswerOnly) {
  gv.usertoken.set("tok");
  const struct {
    const char* name;
    std::optional<std::string> body;  // no value: the call fails
    std::vector<std::string> items;
  } cases[] = {
      {"names",
       R"({"status": "success", "data": [{"macroname": "b", "id": 1}, {"macroname": "a"}]})",
       {"b", "a"}},
      {"unreachable", std::nullopt, {"b", "a"}},
      {"not JSON", "<html>", {"b", "a"}},
      {"invalid token", R"({"status": "invalidtoken"})", {"b", "a"}},
      {"an item without a name",
       R"({"status": "success", "data": [{"macroname": "c"}, {"id": 2}]})",
       {"b", "a"}},
      {"a name that is no text", R"({"status": "success", "data": [{"macroname": 5}]})", {"b", "a"}},
      {"not a list", R"({"status": "success", "data": {"macroname": "c"}})", {"b", "a"}},
      {"empty", R"({"status": "success", "data": []})", {}},
  };
  tab.on_combobox_selected("login");
  for (const auto& c : cases) {
    if (c.body) {
      fake.http.reply(200, *c.body);
    } else {
      fake.http.fail();
    }
    tab.refresh_combobox();
    EXPECT_EQ(view.items, c.items) << c.name;
    EXPECT_EQ(gv.macrolist.get(), c.items) << c.name;
    EXPECT_EQ(gv.currentmacro.get(), path("login")) << c.name;
  }
  EXPECT_EQ(fake.http.requests().front().url, "https://quillane.example/macros.php");
  EXPECT_EQ(fake.dialogs.shown.size(), 1u);  // "Session Expired", shown by the web service client
}

TEST(HeadlessController, AStartWhilePlayingStopsAndAStopWhileIdleDoesNothing) {
  MacroWorld world;
  testing::DiagCapture diags;
  MacroApplication appt{world.gv, world.fake.platform};
  appt.stop_playback();
  EXPECT_FALSE(appt.playing());

  world.put_macro("m", {key("x", 10, true)});
  world.choose("m");
  std::atomic<int> sleeps{0};
  world.fake.clock.on_sleep = [&](double) {
    // The remote start while the run waits: it stops the run and starts nothing.
    if (sleeps++ == 0) appt.start_playback();
  };
  appt.start_playback();
  appt.macro_instance().join_workers();
  EXPECT_FALSE(appt.playing());
  EXPECT_EQ(world.fake.input.log(), (std::vector<std::string>{"release left", "release middle"}));

  // A missing file leaves it idle; the next good start plays.
  world.choose("gone");
  appt.start_playback();
  EXPECT_FALSE(appt.playing());
  world.fake.clock.on_sleep = nullptr;
  world.fake.input.clear_log();
  world.choose("m");
  appt.start_playback();
  appt.macro_instance().join_workers();
  EXPECT_EQ(world.fake.input.log(),
            (std::vector<std::string>{"press char x", "release char x", "release left", "release middle"}));
}

// Found by the macro-file fuzzer: a file that is one JSON text (the NUL ends what the parser reads) plays
// nothing, so its run ends at once; a controller destroyed as soon as it shows idle met the worker still
// reporting that end through the controller's pointer to its player.
TEST(HeadlessController, DestroyedWhileARunReportsItsEndItWaitsForTheReport) {
  const std::string found = std::string("\"W`qrW\"\0\0\0ve", 12);
  for (int round = 0; round < 300; ++round) {
    MacroWorld world;
    testing::DiagCapture diags;
    world.fake.files.put(world.path("m"), found);
    world.choose("m");
    auto appt = std::make_unique<MacroApplication>(world.gv, world.fake.platform);
    appt->start_playback();
    while (appt->playing()) std::this_thread::yield();
    appt.reset();
    ASSERT_EQ(diags.lines(),
              std::vector<std::string>{"The macro holds no list of events; nothing is played"});
  }
}

// The program's end while a run waits (two minutes here): the wait is cut short at once and nothing more is
// performed than a run's end releases, the key the run holds included. The worker is held in its wait until
// those releases have been made, so that it could not have finished the wait first.
TEST(HeadlessController, DestroyedDuringALongWaitEndsAtOnceWithOnlyTheReleases) {
  MacroWorld world;
  testing::DiagCapture diags;
  world.put_macro("m", {key("a", 0, true), move(5, 5, 120)});
  world.choose("m");
  auto appt = std::make_unique<MacroApplication>(world.gv, world.fake.platform);
  std::promise<void> waiting;
  std::atomic<int> slices{0};
  std::atomic<bool> gave_up{false};
  world.fake.clock.on_sleep = [&](double) {
    if (slices++ == 0) waiting.set_value();
    if (gave_up) return;
    if (!testing::spin_until([&] {
          auto log = world.fake.input.log();
          return std::count(log.begin(), log.end(), "release middle") == 1;
        }))
      gave_up = true;
  };
  appt->start_playback();
  waiting.get_future().wait();
  appt.reset();
  EXPECT_EQ(world.fake.input.log(),
            (std::vector<std::string>{"press char a", "release char a", "release left", "release middle"}));
  EXPECT_LE(slices.load(), 2);
}

}  // namespace
}  // namespace quillane
