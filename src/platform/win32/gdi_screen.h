#pragma once

// The GDI screen copy's parts, for the measurements that time them one by one.
#include <windows.h>

#include <memory>

#include "platform/screen.h"

namespace quillane::win32 {

// The screen over GDI, scaling with `stretch_mode`. Screen::Create gives the product's, HALFTONE; the
// others are there to be measured against it.
[[nodiscard]] std::unique_ptr<Screen> create_gdi_screen(int stretch_mode);

// Draws the pointer into `dc`, which holds a picture of `target` pixels copied from `source`, at its scaled
// place and size, when it shows and lies inside `source`. The name of the call that failed (GetLastError
// has its error), or nullptr when none did, whether or not a pointer was drawn.
[[nodiscard]] const char* draw_pointer(HDC dc, const ScreenArea& source, ScreenSize target);

}  // namespace quillane::win32
