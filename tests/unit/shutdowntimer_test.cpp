#include "service/shutdowntimer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fakes/fake_countdown_view.h"
#include "fakes/fake_service.h"

namespace quillane {
namespace {

using testing::FakeCountdownView;
using testing::FakeService;

// A countdown over fakes: the window is marked open as the watcher leaves it, and the worker's body is kept
// for the test to run.
struct Countdown {
  FakeService s;
  std::shared_ptr<ShutdownTimer> timer = std::make_shared<ShutdownTimer>(
      s.gv.isshutdowntimershowing, s.fake.clock, s.fake.shell, s.threads.starter());
  std::shared_ptr<FakeCountdownView> view = std::make_shared<FakeCountdownView>();

  Countdown() {
    s.gv.isshutdowntimershowing = true;
    timer->start_countdown(view);
  }
  void run_worker() {
    ASSERT_EQ(s.threads.names(), std::vector<std::string>{"countdown_timer"});
    s.threads.started[0].body();
  }
  // Runs `action` during the pause after the step that showed `seconds`.
  void at_step(int seconds, std::function<void()> action) {
    s.fake.clock.on_sleep = [this, seconds, action](double) {
      if (view->labels.back() == countdown_label(seconds)) action();
    };
  }
};

TEST(CountdownTimer, CountsSixtyOneStepsThenRunsTheShutdownCommand) {
  Countdown c;
  EXPECT_EQ(c.view->maximum, 100);
  c.run_worker();
  ASSERT_EQ(c.view->labels.size(), 61u);
  EXPECT_EQ(c.view->labels.front(), "Shutting down in: 60 seconds");
  EXPECT_EQ(c.view->labels[59], "Shutting down in: 1 seconds");
  EXPECT_EQ(c.view->labels.back(), "Shutting down in: 0 seconds");
  ASSERT_EQ(c.view->progress.size(), 61u);
  EXPECT_DOUBLE_EQ(c.view->progress.front(), 100.0);
  EXPECT_DOUBLE_EQ(c.view->progress[30], 50.0);
  EXPECT_NEAR(c.view->progress[1], 59.0 / 60.0 * 100.0, 1e-9);
  EXPECT_DOUBLE_EQ(c.view->progress.back(), 0.0);
  EXPECT_EQ(c.s.fake.clock.sleeps(), std::vector<double>(61, 1.0));
  EXPECT_EQ(c.s.fake.shell.commands(), std::vector<std::string>{"shutdown /s /t 1"});
  // The window stays open, showing 0 seconds, until somebody cancels.
  EXPECT_EQ(c.view->destroyed, 0);
  EXPECT_TRUE(c.s.gv.isshutdowntimershowing);
}

TEST(CountdownTimer, CancelStopsTheCountdownAtItsNextStepWithoutTheCommand) {
  for (int at : {60, 45, 1, 0}) {
    Countdown c;
    c.at_step(at, [&c] { c.timer->cancel_shutdown(*c.view); });
    c.run_worker();
    EXPECT_EQ(c.view->labels.back(), countdown_label(at)) << at;
    EXPECT_TRUE(c.s.fake.shell.commands().empty()) << "cancelled at " << at;
    EXPECT_EQ(c.view->destroyed, 1);
    EXPECT_FALSE(c.s.gv.isshutdowntimershowing);
    EXPECT_TRUE(c.timer->shutdown_cancelled());
  }
}

TEST(CountdownTimer, CancelAfterTheCommandOnlyClosesTheWindow) {
  Countdown c;
  c.run_worker();
  ASSERT_EQ(c.s.fake.shell.commands().size(), 1u);
  c.timer->cancel_shutdown(*c.view);
  EXPECT_EQ(c.view->destroyed, 1);
  EXPECT_FALSE(c.s.gv.isshutdowntimershowing);
  EXPECT_EQ(c.s.fake.shell.commands().size(), 1u);
}

TEST(CountdownTimer, AChangeThatCannotReachTheWindowEndsTheWorkerWithoutTheCommand) {
  Countdown c;
  c.at_step(20, [&c] { c.view->gone = true; });
  c.run_worker();
  EXPECT_EQ(c.view->labels.back(), countdown_label(20));
  EXPECT_TRUE(c.s.fake.shell.commands().empty());
  EXPECT_FALSE(c.timer->shutdown_cancelled());
}

TEST(CountdownTimer, ANewCountdownStartsUncancelled) {
  Countdown c;
  c.at_step(58, [&c] { c.timer->cancel_shutdown(*c.view); });
  c.run_worker();
  ASSERT_TRUE(c.timer->shutdown_cancelled());

  auto second = std::make_shared<FakeCountdownView>();
  c.s.fake.clock.on_sleep = nullptr;
  c.s.gv.isshutdowntimershowing = true;
  c.timer->start_countdown(second);
  EXPECT_FALSE(c.timer->shutdown_cancelled());
  ASSERT_EQ(c.s.threads.started.size(), 2u);
  c.s.threads.started[1].body();
  EXPECT_EQ(second->labels.size(), 61u);
  EXPECT_EQ(c.s.fake.shell.commands(), std::vector<std::string>{"shutdown /s /t 1"});
}

// Cancelled in its last second, the worker still sleeps when the next countdown starts: it keeps its own
// cancellation and turns nothing off, while the new countdown runs to its end.
TEST(CountdownTimer, ACancelledWorkerStillAsleepWhenTheNextCountdownStartsRunsNoShutdown) {
  Countdown c;
  auto second = std::make_shared<FakeCountdownView>();
  bool done = false;
  c.at_step(0, [&c, &done, second] {
    if (done) return;  // the second countdown's last step shows 0 as well
    done = true;
    c.timer->cancel_shutdown(*c.view);
    c.s.gv.isshutdowntimershowing = true;
    c.timer->start_countdown(second);
  });
  c.run_worker();
  EXPECT_TRUE(c.s.fake.shell.commands().empty());
  EXPECT_FALSE(c.timer->shutdown_cancelled());
  ASSERT_EQ(c.s.threads.started.size(), 2u);
  c.s.threads.started[1].body();
  EXPECT_EQ(second->labels.size(), 61u);
  EXPECT_EQ(c.s.fake.shell.commands(), std::vector<std::string>{"shutdown /s /t 1"});
}

// The worker holds the module's state and the view: both outlive the watcher's own references.
TEST(CountdownTimer, TheWorkerKeepsItsStateAliveOnItsOwn) {
  Countdown c;
  std::function<void()> body = c.s.threads.started.at(0).body;
  c.s.threads.started.clear();
  std::weak_ptr<ShutdownTimer> timer = c.timer;
  c.timer.reset();
  c.view.reset();
  ASSERT_FALSE(timer.expired());
  body();
  EXPECT_EQ(c.s.fake.shell.commands().size(), 1u);
  body = nullptr;
  EXPECT_TRUE(timer.expired());
}

// The start runs inside the window's event loop: a worker that cannot start is reported, never thrown there.
TEST(CountdownTimer, AWorkerThatCannotStartIsReportedAndTheWindowStillCancels) {
  FakeService s;
  s.gv.isshutdowntimershowing = true;
  auto timer = std::make_shared<ShutdownTimer>(
      s.gv.isshutdowntimershowing, s.fake.clock, s.fake.shell, [](const std::string&, std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      });
  auto view = std::make_shared<FakeCountdownView>();
  testing::DiagCapture diags;
  EXPECT_NO_THROW(timer->start_countdown(view));
  ASSERT_EQ(diags.lines().size(), 1u);
  EXPECT_EQ(diags.lines()[0].rfind("The shutdown countdown does not run: ", 0), 0u) << diags.lines()[0];
  timer->cancel_shutdown(*view);
  EXPECT_EQ(view->destroyed, 1);
  EXPECT_FALSE(s.gv.isshutdowntimershowing);
  EXPECT_TRUE(s.fake.shell.commands().empty());
}

}  // namespace
}  // namespace quillane
