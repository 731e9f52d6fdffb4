// Where the screen copy starts, on whatever monitors the PC has: a program of its own, so that it can be run
// on a PC with several monitors as well as under Wine (which shows one, at the origin).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "colour_window.h"
#include "platform/screen.h"

namespace quillane::win32 {
namespace {

using testing::Colour;
using testing::ColourWindow;

std::vector<RECT> monitors() {
  std::vector<RECT> found;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR, HDC, LPRECT rect, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<RECT>*>(list)->push_back(*rect);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST(Win32ScreenOrigin, VirtualScreenIsTheBoundingBoxOfTheMonitors) {
  const std::vector<RECT> all = monitors();
  ASSERT_FALSE(all.empty());
  RECT box = all[0];
  for (const RECT& r : all) {
    box.left = std::min(box.left, r.left);
    box.top = std::min(box.top, r.top);
    box.right = std::max(box.right, r.right);
    box.bottom = std::max(box.bottom, r.bottom);
  }
  auto area = Screen::Create()->virtual_screen();
  ASSERT_TRUE(area.has_value());
  EXPECT_EQ(*area, (ScreenArea{box.left, box.top, {box.right - box.left, box.bottom - box.top}}));
}

// A window near the top-left corner of each monitor shows in the full-size copy at its place counted from
// the virtual screen's corner, so no monitor left of or above the primary one is cut off.
TEST(Win32ScreenOrigin, EveryMonitorShowsAtItsPlaceInTheCopy) {
  auto screen = Screen::Create();
  auto area = screen->virtual_screen();
  ASSERT_TRUE(area.has_value());
  const Colour colour{0xD0, 0x30, 0x90};
  for (const RECT& monitor : monitors()) {
    const RECT place{monitor.left + 40, monitor.top + 30, monitor.left + 240, monitor.top + 150};
    SCOPED_TRACE("monitor at " + std::to_string(monitor.left) + "," + std::to_string(monitor.top));
    ColourWindow window(place, colour, L"QuillaneOriginTarget");
    ASSERT_NE(window.get(), nullptr);
    // Frame positions of the window's inside corners and of points just outside it.
    const int left = place.left - area->left, top = place.top - area->top;
    const int right = place.right - area->left - 1, bottom = place.bottom - area->top - 1;
    Frame frame;
    // The X server maps and paints the window a little after it is shown.
    bool seen = false;
    for (int attempt = 0; attempt < 200 && !seen; ++attempt) {
      ColourWindow::pump();
      ASSERT_EQ(screen->capture(*area, area->size, frame, PointerDrawing::left_out), CaptureResult::captured);
      seen =
          testing::has_colour(frame, left, top, colour) && testing::has_colour(frame, right, bottom, colour);
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(seen) << "the window's corners are not where the monitor lies in the copy";
    EXPECT_EQ(frame.width, area->size.width);
    EXPECT_EQ(frame.height, area->size.height);
    EXPECT_FALSE(testing::has_colour(frame, left - 1, top, colour));
    EXPECT_FALSE(testing::has_colour(frame, left, top - 1, colour));
    EXPECT_FALSE(testing::has_colour(frame, right + 1, bottom, colour));
    EXPECT_FALSE(testing::has_colour(frame, right, bottom + 1, colour));
  }
}

}  // namespace
}  // namespace quillane::win32
