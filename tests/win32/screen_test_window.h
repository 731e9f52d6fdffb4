#pragma once

// A borderless, topmost window that shows pixels the test computed (and text GDI drew into them), for the
// tests that compare a screen copy with what the window shows.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/screen.h"

namespace quillane::testing {

// One pixel as a 32-bit DIB and the screen copy hold it.
struct Bgrx {
  std::uint8_t blue = 0, green = 0, red = 0, unused = 0;
};

class PatternWindow {
 public:
  // `paint` fills the window's pixels, `width` a row, through the pointer or through the DC (GDI's own
  // drawing, such as text); it runs once, before the window shows.
  using Painter = std::function<void(HDC dc, Bgrx* pixels)>;

  PatternWindow(POINT place, int width, int height, const Painter& paint)
      : place_(place), width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows top first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    memory_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (memory_ == nullptr || bitmap_ == nullptr) return;
    pixels_ = static_cast<Bgrx*>(bits);
    previous_ = SelectObject(memory_, bitmap_);
    paint(memory_, pixels_);
    GdiFlush();

    WNDCLASSW wc{};
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassW(&wc);
    window_ = CreateWindowExW(WS_EX_TOPMOST, kClass, L"pattern", WS_POPUP | WS_VISIBLE, place.x, place.y,
                              width, height, nullptr, nullptr, wc.hInstance, this);
    UpdateWindow(window_);
  }
  ~PatternWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
    UnregisterClassW(kClass, GetModuleHandleW(nullptr));
    if (previous_ != nullptr) SelectObject(memory_, previous_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (memory_ != nullptr) DeleteDC(memory_);
  }
  PatternWindow(const PatternWindow&) = delete;
  PatternWindow& operator=(const PatternWindow&) = delete;

  [[nodiscard]] bool ok() const { return window_ != nullptr && pixels_ != nullptr; }
  [[nodiscard]] const Bgrx* pixels() const { return pixels_; }

  // Pumps the window's messages until an unscaled copy of the screen holds its pixels exactly (the X server
  // maps and paints a window a little after it is shown); false after 10 s.
  bool wait_until_shown(Screen& screen, const ScreenArea& area) {
    Frame frame;
    for (int attempt = 0; attempt < 200; ++attempt) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (screen.capture(area, area.size, frame, PointerDrawing::left_out) == CaptureResult::captured &&
          shows_pixels(frame, area)) {
        return true;
      }
      Sleep(50);
    }
    return false;
  }

 private:
  static constexpr wchar_t kClass[] = L"QuillanePatternWindow";

  bool shows_pixels(const Frame& frame, const ScreenArea& area) const {
    const int left = place_.x - area.left, top = place_.y - area.top;
    if (left < 0 || top < 0 || left + width_ > frame.width || top + height_ > frame.height) return false;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const std::uint8_t* got =
            &frame.bgrx[(static_cast<std::size_t>(top + y) * frame.width + left + x) * 4];
        const Bgrx& want = pixels_[static_cast<std::size_t>(y) * width_ + x];
        if (got[0] != want.blue || got[1] != want.green || got[2] != want.red) return false;
      }
    }
    return true;
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    } else if (message == WM_PAINT) {
      auto* self = reinterpret_cast<PatternWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      BitBlt(dc, 0, 0, self->width_, self->height_, self->memory_, 0, 0, SRCCOPY);
      EndPaint(window, &paint);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  POINT place_;
  int width_;
  int height_;
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  Bgrx* pixels_ = nullptr;
  HWND window_ = nullptr;
};

}  // namespace quillane::testing
