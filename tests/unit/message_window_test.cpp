#include "shared/message_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <cmath>
#include <memory>

namespace quillane {
namespace {

TEST(PlanMessageWindow, SizesAndPlacesByTheMarkers) {
  struct Case {
    const char* body;
    ScreenSize screen;
    MessageWindowPlan plan;
  };
  const Case cases[] = {
      {"<p>hi</p>", {1280, 800}, {false, false, 384, 300, 512, 200}},
      // 40 % of 1366 is 546.4 (cut to 546); the left edge comes from the uncut width: 409.8 down to 409.
      {"plain", {1366, 767}, {false, false, 409, 287, 546, 191}},
      {"<NoClose>x", {1280, 800}, {false, true, 384, 300, 512, 200}},
      {"x<FULLSCREEN>", {1920, 1080}, {true, false, 0, 0, 1920, 1080}},
      {"<fullscreen><NOCLOSE>", {1280, 800}, {true, true, 0, 0, 1280, 800}},
      {"<fullscreen", {1280, 800}, {false, false, 384, 300, 512, 200}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_message_window(c.body, c.screen), c.plan) << c.body;
  }
}

// Windows on a simulated clock counted in whole milliseconds (so no rounding blurs the 2-second edge): each
// runs its first close check 2 s after it opened, then one every 0.2 s, as the real window's timer does.
// Rounded by hand: std::lround is no constant expression for clang.
constexpr long kFirstCheckMs = static_cast<long>(kFirstCloseCheck * 1000 + 0.5);
constexpr long kPeriodMs = static_cast<long>(kCloseCheckPeriod * 1000 + 0.5);

struct SimulatedWindow {
  SimulatedWindow(std::atomic<bool>& closemessage, long now)
      : watch(closemessage), next(now + kFirstCheckMs) {}
  CloseWatch watch;
  long next;
  bool open = true;
};

struct Desktop {
  void open_window() { windows.push_back(std::make_unique<SimulatedWindow>(closemessage, now)); }
  // Moves the clock on a millisecond at a time, running every check that falls due.
  void pass(double seconds) {
    for (long end = now + std::lround(seconds * 1000); now < end;) {
      ++now;
      for (auto& w : windows) {
        if (!w->open || now < w->next) continue;
        if (w->watch.check_close()) {
          w->open = false;
        } else {
          w->next += kPeriodMs;
        }
      }
    }
  }
  std::vector<bool> open() const {
    std::vector<bool> out;
    for (const auto& w : windows) out.push_back(w->open);
    return out;
  }
  long now = 0;
  std::atomic<bool> closemessage{false};
  std::vector<std::unique_ptr<SimulatedWindow>> windows;
};

TEST(CloseWatch, OneRequestClosesExactlyOneOfTwoWindows) {
  Desktop s;
  s.open_window();
  s.open_window();
  s.pass(3);
  s.closemessage = true;
  s.pass(1);
  EXPECT_EQ(s.open(), (std::vector<bool>{false, true}));
  s.closemessage = true;
  s.pass(1);
  EXPECT_EQ(s.open(), (std::vector<bool>{false, false}));
}

// When the first check comes is the window's timer, tested on the real window
// (Win32MessageWindow.TheFirstCloseCheckComesTwoSecondsAfterOpening); here, that a request made before it
// waits for it, is taken by it and by nothing earlier.
TEST(CloseWatch, ARequestBeforeTheFirstCheckIsTakenByThatCheck) {
  Desktop s;
  s.open_window();
  s.pass(0.5);
  s.closemessage = true;
  s.pass(1.499);
  EXPECT_EQ(s.open(), std::vector<bool>{true});
  s.pass(0.001);
  EXPECT_EQ(s.open(), std::vector<bool>{false});
  EXPECT_FALSE(s.closemessage);
}

TEST(CloseWatch, ARequestWithNoWindowOpenDoesNotCloseTheNextWindow) {
  Desktop s;
  s.closemessage = true;
  s.pass(1);
  s.open_window();
  s.pass(10);
  EXPECT_EQ(s.open(), std::vector<bool>{true});
}

TEST(CloseWatch, WindowsCheckingAtOnceTakeOneRequestOnce) {
  std::atomic<bool> closemessage{false};
  std::vector<std::unique_ptr<CloseWatch>> watches;
  for (int k = 0; k < 8; ++k) watches.push_back(std::make_unique<CloseWatch>(closemessage));
  for (int round = 0; round < 50; ++round) {
    closemessage = true;
    std::atomic<int> closed{0};
    std::vector<std::thread> threads;
    for (auto& w : watches) {
      threads.emplace_back([&closed, &w] {
        if (w->check_close()) ++closed;
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(closed, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace quillane
