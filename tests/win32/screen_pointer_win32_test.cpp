// The pointer in the scaled screen copy: a window of the test's own under a pointer of the test's own, an
// opaque red square whose drawn pixels can be told from the screen's.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colour_window.h"
#include "platform/pointer_in_frame.h"
#include "platform/screen.h"
#include "service/screenshot.h"

namespace quillane::win32 {
namespace {

using testing::Colour;
using testing::ColourWindow;

constexpr Colour kGround{40, 40, 40};
constexpr RECT kWindow{200, 150, 680, 450};
constexpr POINT kAt{400, 300};
constexpr int kSide = 32;

// A colour pointer, kSide square, opaque red, its hot spot at the top-left corner.
class RedPointer {
 public:
  RedPointer() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kSide;
    info.bmiHeader.biHeight = -kSide;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* pixel = static_cast<std::uint32_t*>(bits);
    for (int i = 0; i < kSide * kSide; ++i) pixel[i] = 0xFFFF0000;  // A R G B: opaque red
    // An all-zero AND mask: every pixel of the picture covers the screen.
    const std::string zeros(kSide * kSide / 8, '\0');
    HBITMAP mask = CreateBitmap(kSide, kSide, 1, 1, zeros.data());
    ICONINFO icon{FALSE, 0, 0, mask, colour};
    cursor_ = CreateIconIndirect(&icon);
    DeleteObject(mask);
    DeleteObject(colour);
  }
  ~RedPointer() {
    if (cursor_ != nullptr) DestroyCursor(cursor_);
  }
  RedPointer(const RedPointer&) = delete;
  RedPointer& operator=(const RedPointer&) = delete;
  [[nodiscard]] HCURSOR get() const { return cursor_; }

 private:
  HCURSOR cursor_ = nullptr;
};

bool is_red(const std::uint8_t* p) { return p[2] > 200 && p[1] < 40 && p[0] < 40; }

class Win32ScreenPointer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = screen_->virtual_screen();
    ASSERT_TRUE(found.has_value());
    area_ = *found;
    ASSERT_NE(window_.get(), nullptr);
    ASSERT_NE(pointer_.get(), nullptr);
    SetForegroundWindow(window_.get());
    // The X server maps and paints the window a little after it is shown.
    Frame frame;
    bool shown = false;
    for (int attempt = 0; attempt < 200 && !shown; ++attempt) {
      ColourWindow::pump();
      ASSERT_EQ(screen_->capture(area_, area_.size, frame, PointerDrawing::left_out),
                CaptureResult::captured);
      shown = testing::has_colour(frame, kAt.x - area_.left, kAt.y - area_.top, kGround);
      if (!shown) Sleep(50);
    }
    ASSERT_TRUE(shown) << "the window is not on the screen";
    ASSERT_TRUE(SetCursorPos(kAt.x, kAt.y));
    show(pointer_.get());
  }

  // The pointer the system shows, as a screen copy reads it.
  void show(HCURSOR cursor) {
    SetCursor(cursor);
    ColourWindow::pump();
  }

  // Copies with the pointer and without it.
  void capture_both(const ScreenArea& source, ScreenSize target, Frame& with, Frame& without) {
    ASSERT_EQ(screen_->capture(source, target, without, PointerDrawing::left_out), CaptureResult::captured);
    ASSERT_EQ(screen_->capture(source, target, with, PointerDrawing::drawn), CaptureResult::captured);
  }

  std::unique_ptr<Screen> screen_ = Screen::Create();
  ScreenArea area_;
  ColourWindow window_{kWindow, kGround, L"QuillanePointerTarget"};
  RedPointer pointer_;
};

TEST_F(Win32ScreenPointer, DrawnAtItsScaledPlaceAndSize) {
  CURSORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetCursorInfo(&info));
  ASSERT_EQ(info.hCursor, pointer_.get()) << "the system shows another pointer";
  ASSERT_TRUE(info.flags & CURSOR_SHOWING);
  ASSERT_EQ(info.ptScreenPos.x, kAt.x);
  ASSERT_EQ(info.ptScreenPos.y, kAt.y);

  for (int scale : {40, 60}) {
    SCOPED_TRACE(std::to_string(scale) + " %");
    const ScreenSize target = target_size(area_.size, scale);
    Frame with, without;
    capture_both(area_, target, with, without);
    const auto place = pointer_in_frame(area_, target, kAt.x, kAt.y, PointerShape{kSide, kSide, 0, 0});
    ASSERT_TRUE(place.has_value());
    EXPECT_GE(place->width, kMinPointerPixels);
    // Every pixel the pointer changed lies in its place, and all of its inside is red.
    int changed = 0, red = 0, outside = 0;
    for (int y = 0; y < target.height; ++y) {
      for (int x = 0; x < target.width; ++x) {
        const std::size_t at = (static_cast<std::size_t>(y) * target.width + x) * 4;
        const bool in = x >= place->left && x < place->left + place->width && y >= place->top &&
                        y < place->top + place->height;
        if (std::memcmp(&with.bgrx[at], &without.bgrx[at], 3) != 0) {
          ++changed;
          if (!in) ++outside;
        }
        const bool inner = x > place->left && x < place->left + place->width - 1 && y > place->top &&
                           y < place->top + place->height - 1;
        if (inner && is_red(&with.bgrx[at])) ++red;
      }
    }
    EXPECT_EQ(outside, 0) << "pixels changed outside the pointer's place";
    EXPECT_EQ(red, (place->width - 2) * (place->height - 2)) << "the pointer's inside is not all red";
    EXPECT_GE(changed, red);

    // A pointer that did not move on a screen that did not change gives the very same pixels, so the
    // pipeline sends the frame it kept.
    Frame again;
    ASSERT_EQ(screen_->capture(area_, target, again, PointerDrawing::drawn), CaptureResult::captured);
    EXPECT_TRUE(again.bgrx == with.bgrx) << "two copies of a still screen differ";
  }
}

TEST_F(Win32ScreenPointer, NothingIsDrawnForAHiddenPointerOrOneOutsideTheCopy) {
  const ScreenSize target = target_size(area_.size, 40);
  Frame with, without;

  // A part of the screen that does not hold the pointer.
  const ScreenArea corner{area_.left, area_.top, {kAt.x - area_.left - 10, kAt.y - area_.top - 10}};
  capture_both(corner, target_size(corner.size, 40), with, without);
  EXPECT_TRUE(with.bgrx == without.bgrx) << "a pointer outside the copied area was drawn";

  // A program that sets no pointer over its window, as a game does.
  show(nullptr);
  capture_both(area_, target, with, without);
  EXPECT_TRUE(with.bgrx == without.bgrx) << "no pointer, yet one was drawn";

  // A program that hides the pointer.
  show(pointer_.get());
  ShowCursor(FALSE);
  CURSORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_FALSE(info.flags & CURSOR_SHOWING);
  capture_both(area_, target, with, without);
  EXPECT_TRUE(with.bgrx == without.bgrx) << "a hidden pointer was drawn";
  ShowCursor(TRUE);

  // Shown again, it is drawn again: the copies above were made with a pointer to draw.
  capture_both(area_, target, with, without);
  EXPECT_FALSE(with.bgrx == without.bgrx) << "the pointer shown again is not drawn";
}

// The process's GDI objects: their count where GetGuiResources gives it (Windows), else (Wine, where it reads
// 0) the slots that a batch of new objects takes. Wine hands out the slot freed last first, so a leaked
// object shows as a slot that a batch takes no more, or a higher one it takes instead; the objects of one
// frame are freed before the next frame, in the reverse order of their making.
std::vector<std::uint32_t> gdi_objects() {
  const DWORD count = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  if (count != 0) return {count};
  std::vector<HBRUSH> batch;
  std::vector<std::uint32_t> slots;
  for (int i = 0; i < 16; ++i) {
    batch.push_back(CreateSolidBrush(0));
    slots.push_back(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(batch.back()) & 0xFFFF));
  }
  // The last made is freed first, so the free slots stay in the order they were taken.
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) DeleteObject(*it);
  return slots;
}

TEST_F(Win32ScreenPointer, DrawingThePointerLeaksNoGdiObject) {
  const ScreenSize target = target_size(area_.size, 40);
  Frame frame;
  ASSERT_EQ(screen_->capture(area_, target, frame, PointerDrawing::drawn), CaptureResult::captured);
  const std::vector<std::uint32_t> before = gdi_objects();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(screen_->capture(area_, target, frame, PointerDrawing::drawn), CaptureResult::captured);
  }
  EXPECT_EQ(gdi_objects(), before);
}

}  // namespace
}  // namespace quillane::win32
