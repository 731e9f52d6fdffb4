// GDI capture of the Xvfb display that scripts/test runs the Wine tests on.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "platform/screen.h"
#include "service/screenshot.h"

namespace quillane::win32 {
namespace {

// The window's colour as GDI writes it into B G R X pixels.
constexpr std::uint8_t kBlue = 0x60, kGreen = 0xC0, kRed = 0x20;
constexpr RECT kWindow{320, 200, 800, 520};

// A borderless window of one flat colour at a known place on the primary monitor.
class ColourWindow {
 public:
  ColourWindow() {
    brush_ = CreateSolidBrush(RGB(kRed, kGreen, kBlue));
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = brush_;
    wc.lpszClassName = L"QuillaneCaptureTarget";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"capture target", WS_POPUP | WS_VISIBLE,
                              kWindow.left, kWindow.top, kWindow.right - kWindow.left,
                              kWindow.bottom - kWindow.top, nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(window_);
  }
  ~ColourWindow() {
    DestroyWindow(window_);
    UnregisterClassW(L"QuillaneCaptureTarget", GetModuleHandleW(nullptr));
    DeleteObject(brush_);
  }
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;

  HWND get() const { return window_; }
  static void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }

 private:
  HBRUSH brush_;
  HWND window_;
};

bool has_colour(const Frame& f, int x, int y) {
  const std::uint8_t* p = &f.bgrx[(static_cast<std::size_t>(y) * f.width + x) * 4];
  return p[0] == kBlue && p[1] == kGreen && p[2] == kRed;
}

TEST(Win32Screen, VirtualScreenIsThePrimaryDisplay) {
  auto screen = Screen::Create();
  auto size = screen->virtual_screen_size();
  ASSERT_TRUE(size.has_value());
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(size->width, GetDeviceCaps(dc, HORZRES));
  EXPECT_EQ(size->height, GetDeviceCaps(dc, VERTRES));
  ReleaseDC(nullptr, dc);
}

TEST(Win32Screen, ScaledCopyShowsAKnownWindowInItsPlace) {
  auto screen = Screen::Create();
  auto size = screen->virtual_screen_size();
  ASSERT_TRUE(size.has_value());
  ColourWindow window;
  ASSERT_NE(window.get(), nullptr);

  for (int scale : {40, 60}) {
    ScreenSize target = target_size(*size, scale);
    auto scaled = [scale](LONG v) { return static_cast<int>(v * scale / 100); };
    const int cx = scaled((kWindow.left + kWindow.right) / 2),
              cy = scaled((kWindow.top + kWindow.bottom) / 2);
    Frame frame;
    // The X server maps and paints the window a little after it is shown.
    bool seen = false;
    for (int attempt = 0; attempt < 200 && !seen; ++attempt) {
      ColourWindow::pump();
      ASSERT_EQ(screen->capture(*size, target, frame), CaptureResult::captured) << scale;
      seen = has_colour(frame, cx, cy);
      if (!seen) Sleep(50);
    }
    ASSERT_TRUE(seen) << "window not found at " << scale << " %";
    EXPECT_EQ(frame.width, target.width);
    EXPECT_EQ(frame.height, target.height);
    EXPECT_EQ(frame.bgrx.size(), static_cast<std::size_t>(target.width) * target.height * 4);
    // Inside near each corner, and just outside each edge.
    const int inset = 3;
    EXPECT_TRUE(has_colour(frame, scaled(kWindow.left) + inset, scaled(kWindow.top) + inset)) << scale;
    EXPECT_TRUE(has_colour(frame, scaled(kWindow.right) - inset, scaled(kWindow.bottom) - inset)) << scale;
    EXPECT_FALSE(has_colour(frame, scaled(kWindow.left) - inset, cy)) << scale;
    EXPECT_FALSE(has_colour(frame, scaled(kWindow.right) + inset, cy)) << scale;
    EXPECT_FALSE(has_colour(frame, cx, scaled(kWindow.top) - inset)) << scale;
    EXPECT_FALSE(has_colour(frame, cx, scaled(kWindow.bottom) + inset)) << scale;
  }
}

TEST(Win32Screen, EmptyTargetIsAFailedCapture) {
  auto screen = Screen::Create();
  Frame frame;
  EXPECT_EQ(screen->capture(ScreenSize{1280, 800}, ScreenSize{0, 10}, frame), CaptureResult::failed);
}

}  // namespace
}  // namespace quillane::win32
