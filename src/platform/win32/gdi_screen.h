#pragma once

// The GDI screen copy's parts, for the measurements that time them one by one.
#include <windows.h>

#include <memory>

#include "platform/screen.h"

namespace quillane::win32 {

// The screen over GDI, scaling with `stretch_mode`. Screen::Create gives the product's, HALFTONE; the
// others are there to be measured against it.
[[nodiscard]] std::unique_ptr<Screen> create_gdi_screen(int stretch_mode);

// What drawing the pointer came to.
struct PointerOutcome {
  const char* failed_call = nullptr;  // the call that failed, or nullptr when none did
  unsigned long error = 0;            // its GetLastError
  bool stand_in = false;              // its picture could not be read: the standard arrow was drawn instead
};

// Draws the pointer into `dc`, which holds a picture of `target` pixels copied from `source`, at its scaled
// place and size, when it shows and lies inside `source`.
[[nodiscard]] PointerOutcome draw_pointer(HDC dc, const ScreenArea& source, ScreenSize target);

}  // namespace quillane::win32
