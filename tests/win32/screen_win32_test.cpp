// GDI capture of the Xvfb display that scripts/test runs the Wine tests on.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "colour_window.h"
#include "fakes/diag_capture.h"
#include "platform/screen.h"
#include "service/screenshot.h"

namespace quillane::win32 {
namespace {

using testing::Colour;
using testing::ColourWindow;

constexpr Colour kColour{0x20, 0xC0, 0x60};
constexpr RECT kWindow{320, 200, 800, 520};

bool has_colour(const Frame& f, int x, int y) { return testing::has_colour(f, x, y, kColour); }

TEST(Win32Screen, VirtualScreenIsThePrimaryDisplay) {
  if (GetSystemMetrics(SM_CMONITORS) > 1)
    GTEST_SKIP() << "several monitors: win32_screen_origin_tests checks them";
  auto screen = Screen::Create();
  auto area = screen->virtual_screen();
  ASSERT_TRUE(area.has_value());
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(area->left, 0);
  EXPECT_EQ(area->top, 0);
  EXPECT_EQ(area->size.width, GetDeviceCaps(dc, HORZRES));
  EXPECT_EQ(area->size.height, GetDeviceCaps(dc, VERTRES));
  ReleaseDC(nullptr, dc);
}

TEST(Win32Screen, ScaledCopyShowsAKnownWindowInItsPlace) {
  auto screen = Screen::Create();
  auto area = screen->virtual_screen();
  ASSERT_TRUE(area.has_value());
  ColourWindow window(kWindow, kColour, L"QuillaneCaptureTarget");
  ASSERT_NE(window.get(), nullptr);

  for (int scale : {40, 60}) {
    ScreenSize target = target_size(area->size, scale);
    // Frame positions of desktop ones, counted from the virtual screen's corner.
    auto sx = [&](LONG x) { return static_cast<int>((x - area->left) * scale / 100); };
    auto sy = [&](LONG y) { return static_cast<int>((y - area->top) * scale / 100); };
    const int cx = sx((kWindow.left + kWindow.right) / 2), cy = sy((kWindow.top + kWindow.bottom) / 2);
    Frame frame;
    // The X server maps and paints the window a little after it is shown.
    bool seen = false;
    for (int attempt = 0; attempt < 200 && !seen; ++attempt) {
      ColourWindow::pump();
      ASSERT_EQ(screen->capture(*area, target, frame, PointerDrawing::left_out), CaptureResult::captured)
          << scale;
      seen = has_colour(frame, cx, cy);
      if (!seen) Sleep(50);
    }
    ASSERT_TRUE(seen) << "window not found at " << scale << " %";
    EXPECT_EQ(frame.width, target.width);
    EXPECT_EQ(frame.height, target.height);
    EXPECT_EQ(frame.bgrx.size(), static_cast<std::size_t>(target.width) * target.height * 4);
    // Inside near each corner, and just outside each edge.
    const int inset = 3;
    EXPECT_TRUE(has_colour(frame, sx(kWindow.left) + inset, sy(kWindow.top) + inset)) << scale;
    EXPECT_TRUE(has_colour(frame, sx(kWindow.right) - inset, sy(kWindow.bottom) - inset)) << scale;
    EXPECT_FALSE(has_colour(frame, sx(kWindow.left) - inset, cy)) << scale;
    EXPECT_FALSE(has_colour(frame, sx(kWindow.right) + inset, cy)) << scale;
    EXPECT_FALSE(has_colour(frame, cx, sy(kWindow.top) - inset)) << scale;
    EXPECT_FALSE(has_colour(frame, cx, sy(kWindow.bottom) + inset)) << scale;
  }
}

TEST(Win32Screen, EmptyTargetIsAFailedCapture) {
  auto screen = Screen::Create();
  Frame frame;
  EXPECT_EQ(screen->capture(ScreenArea{0, 0, {1280, 800}}, ScreenSize{0, 10}, frame, PointerDrawing::drawn),
            CaptureResult::failed);
}

// The lock screen and an elevation prompt switch the input to the "Winlogon" desktop; a desktop of our own,
// switched to and back, shows the same: while it takes the input the copy is refused, with no line (it may
// last for hours), and pictures come again as soon as the session's own desktop is back.
std::wstring input_desktop_name() {
  HDESK desktop = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (desktop == nullptr) return L"";
  wchar_t name[64] = {};
  DWORD needed = 0;
  if (!GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof name, &needed)) name[0] = L'\0';
  CloseDesktop(desktop);
  return name;
}

class SwitchedDesktop {
 public:
  SwitchedDesktop()
      : own_(OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP)),
        other_(CreateDesktopW(L"QuillaneScreenCheck", nullptr, nullptr, 0,
                              DESKTOP_SWITCHDESKTOP | DESKTOP_READOBJECTS | DESKTOP_CREATEWINDOW, nullptr)) {}
  ~SwitchedDesktop() {
    back();
    if (other_ != nullptr) CloseDesktop(other_);
    if (own_ != nullptr) CloseDesktop(own_);
  }
  SwitchedDesktop(const SwitchedDesktop&) = delete;
  SwitchedDesktop& operator=(const SwitchedDesktop&) = delete;

  [[nodiscard]] bool away() { return own_ != nullptr && other_ != nullptr && SwitchDesktop(other_); }
  bool back() { return own_ != nullptr && SwitchDesktop(own_); }

 private:
  HDESK own_;
  HDESK other_;
};

TEST(Win32Screen, ACopyWhileAnotherDesktopTakesTheInputIsRefusedWithoutALine) {
  auto screen = Screen::Create();
  auto area = screen->virtual_screen();
  ASSERT_TRUE(area.has_value());
  const ScreenSize target = target_size(area->size, 40);
  Frame frame;
  ASSERT_EQ(screen->capture(*area, target, frame, PointerDrawing::left_out), CaptureResult::captured);
  SwitchedDesktop desktop;
  ASSERT_TRUE(desktop.away()) << "error " << GetLastError();
  // Wine's SwitchDesktop succeeds without moving the input: there the refusal cannot be shown.
  if (input_desktop_name() == L"Default") GTEST_SKIP() << "this system did not switch the input desktop";
  testing::DiagCapture diags;
  EXPECT_EQ(screen->capture(*area, target, frame, PointerDrawing::left_out), CaptureResult::refused);
  EXPECT_TRUE(diags.lines().empty()) << diags.lines().front();
  ASSERT_TRUE(desktop.back()) << "error " << GetLastError();
  EXPECT_EQ(screen->capture(*area, target, frame, PointerDrawing::left_out), CaptureResult::captured);
}

}  // namespace
}  // namespace quillane::win32
