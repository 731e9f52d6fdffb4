#pragma once

// A borderless, topmost window of one flat colour at a known place on the desktop, for tests that find it
// in a screen copy.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/screen.h"

namespace quillane::testing {

struct Colour {
  std::uint8_t red, green, blue;
};

class ColourWindow {
 public:
  ColourWindow(const RECT& place, Colour colour, const wchar_t* class_name)
      : class_name_(class_name), brush_(CreateSolidBrush(RGB(colour.red, colour.green, colour.blue))) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = brush_;
    wc.lpszClassName = class_name_;
    RegisterClassW(&wc);
    window_ = CreateWindowExW(WS_EX_TOPMOST, class_name_, L"capture target", WS_POPUP | WS_VISIBLE,
                              place.left, place.top, place.right - place.left, place.bottom - place.top,
                              nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(window_);
  }
  ~ColourWindow() {
    DestroyWindow(window_);
    UnregisterClassW(class_name_, GetModuleHandleW(nullptr));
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
  const wchar_t* class_name_;
  HBRUSH brush_;
  HWND window_;
};

// Whether the pixel at (x, y) of a B G R X frame has the colour.
inline bool has_colour(const Frame& f, int x, int y, Colour c) {
  if (x < 0 || y < 0 || x >= f.width || y >= f.height) return false;
  const std::uint8_t* p = &f.bgrx[(static_cast<std::size_t>(y) * f.width + x) * 4];
  return p[0] == c.blue && p[1] == c.green && p[2] == c.red;
}

}  // namespace quillane::testing
