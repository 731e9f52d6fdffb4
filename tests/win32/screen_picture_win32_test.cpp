// What the scaled screen copy shows: known patterns in a window of the test's own, copied through the
// screen seam at 40 % and 60 % and compared with the average of the window's own pixels over the same areas.
// Each tile's figures are printed, per frame pixel (for the record) and per block (the bound).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/screen.h"
#include "platform/win32/gdi_screen.h"
#include "screen_test_window.h"
#include "service/screenshot.h"

namespace quillane::win32 {
namespace {

using testing::Bgrx;
using testing::PatternWindow;

// Tiles of the pattern window, each kTile pixels square, side by side. Every edge lies on a multiple of 10
// screen pixels, so at 40 % and at 60 % it falls between two frame pixels and the comparison can stay clear
// of the neighbour.
constexpr int kTile = 240;
constexpr int kTiles = 4;
constexpr POINT kPlace{100, 100};

// What is compared: the mean over each block of kBlock screen pixels square, in the frame and in the window's
// own pixels. A frame pixel at 40 % covers 2.5 screen pixels, and lines every third pixel are finer than
// that grid can show: a filter that is not a plain area average (Wine's HALFTONE interpolates) draws
// them as a beat pattern whose pixels are far from the average while the light of each block is kept.
// A block spans whole periods of that pattern at both scales (6 frame pixels at 40 %, 9 at 60 %).
constexpr double kBlock = 15.0;
// The worst mean absolute error per channel, over a tile's blocks, that a copy may have. The averaging copy
// stays well below it (docs/performance.md has the figures: at most 5.5, on the text at 40 % under Wine);
// the copy that keeps the darkest pixel of those it drops is 85 off on the light lines, 128 on the dark
// ones and 25 on the text.
constexpr double kMaxMeanError = 12.0;

struct Tile {
  const char* name;
  std::function<void(HDC dc, Bgrx* pixels, int left)> paint;
};

void fill(Bgrx* pixels, int left, const std::function<Bgrx(int x, int y)>& colour) {
  for (int y = 0; y < kTile; ++y) {
    for (int x = 0; x < kTile; ++x)
      pixels[static_cast<std::size_t>(y) * kTile * kTiles + left + x] = colour(x, y);
  }
}

// Lines a pixel thin every third pixel: upright in the upper half, across in the lower half, so that both
// directions of the scaling are seen.
Bgrx lines(int x, int y, Bgrx line, Bgrx ground) {
  const bool on = y < kTile / 2 ? x % 3 == 0 : y % 3 == 0;
  return on ? line : ground;
}

const std::vector<Tile>& tiles() {
  static const std::vector<Tile> all = {
      {"light lines on black",
       [](HDC, Bgrx* p, int left) {
         fill(p, left, [](int x, int y) { return lines(x, y, {255, 255, 255}, {0, 0, 0}); });
       }},
      {"dark lines on white",
       [](HDC, Bgrx* p, int left) {
         fill(p, left, [](int x, int y) { return lines(x, y, {0, 0, 0}, {255, 255, 255}); });
       }},
      // A launcher's or a terminal's small light text on a dark fill, drawn by GDI as any program's is.
      {"small light text on a dark fill",
       [](HDC dc, Bgrx* p, int left) {
         fill(p, left, [](int, int) { return Bgrx{40, 28, 24}; });
         GdiFlush();
         HFONT font =
             CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
         HGDIOBJ previous = SelectObject(dc, font);
         SetBkMode(dc, TRANSPARENT);
         SetTextColor(dc, RGB(230, 232, 236));
         const wchar_t* rows[] = {L"Library  Store  Friends", L"Play  Install  Update 98 %",
                                  L"Settings > Display", L"C:\\Games\\launcher.exe", L"0123456789 ABCDEFGH"};
         for (int i = 0; i < 15; ++i) {
           const wchar_t* text = rows[i % 5];
           TextOutW(dc, left + 6, 6 + i * 15, text, static_cast<int>(wcslen(text)));
         }
         SelectObject(dc, previous);
         DeleteObject(font);
         GdiFlush();
       }},
      {"colour gradient",
       [](HDC, Bgrx* p, int left) {
         fill(p, left, [](int x, int y) {
           const auto red = static_cast<std::uint8_t>(x * 255 / (kTile - 1));
           const auto green = static_cast<std::uint8_t>(y * 255 / (kTile - 1));
           return Bgrx{static_cast<std::uint8_t>(255 - red), green, red};
         });
       }},
  };
  return all;
}

// Per channel (blue, green, red): the mean absolute error between the frame's and the window's mean over each
// of a tile's cells, and both mean levels.
struct Comparison {
  std::array<double, 3> error{};
  double frame_level = 0;
  double reference_level = 0;
  [[nodiscard]] double worst() const { return *std::max_element(error.begin(), error.end()); }
};

// The share of the picture's pixel i, which covers [origin + i * size, origin + (i + 1) * size), inside
// [from, to).
double overlap(int i, double origin, double size, double from, double to) {
  return std::max(0.0, std::min(origin + (i + 1) * size, to) - std::max(origin + i * size, from));
}

// The mean of a picture over the screen rectangle [x0, x1) x [y0, y1), each of its pixels weighed by its
// share inside; pixel (i, j) of the picture covers `size` screen pixels from `origin` on.
template <class At>
std::array<double, 3> mean_over(double x0, double y0, double x1, double y1, POINT origin, double sx,
                                double sy, const At& at) {
  std::array<double, 3> sum{};
  const int i0 = static_cast<int>(std::floor((x0 - origin.x) / sx)),
            i1 = static_cast<int>(std::ceil((x1 - origin.x) / sx));
  const int j0 = static_cast<int>(std::floor((y0 - origin.y) / sy)),
            j1 = static_cast<int>(std::ceil((y1 - origin.y) / sy));
  for (int j = j0; j < j1; ++j) {
    const double wy = overlap(j, origin.y, sy, y0, y1);
    for (int i = i0; i < i1; ++i) {
      const double w = wy * overlap(i, origin.x, sx, x0, x1);
      if (w == 0) continue;
      const std::uint8_t* p = at(i, j);
      for (int k = 0; k < 3; ++k) sum[k] += w * p[k];
    }
  }
  for (double& v : sum) v /= (x1 - x0) * (y1 - y0);
  return sum;
}

// Over cells of `cell` screen pixels (fractions allowed) that tile the tile `margin` pixels inside its edges,
// where a neighbour tile or the ground may bleed in.
Comparison compare(const Frame& frame, const ScreenArea& area, const Bgrx* pixels, int tile, double cell_x,
                   double cell_y, double margin_x, double margin_y) {
  const double fx = static_cast<double>(area.size.width) / frame.width;
  const double fy = static_cast<double>(area.size.height) / frame.height;
  const double left = kPlace.x + tile * kTile, top = kPlace.y;
  const auto frame_at = [&](int i, int j) {
    return &frame.bgrx[(static_cast<std::size_t>(j) * frame.width + i) * 4];
  };
  const auto window_at = [&](int i, int j) {
    return &pixels[static_cast<std::size_t>(j) * kTile * kTiles + i].blue;
  };
  Comparison c;
  long cells = 0;
  for (double y0 = top + margin_y; y0 + cell_y <= top + kTile - margin_y + 1e-9; y0 += cell_y) {
    for (double x0 = left + margin_x; x0 + cell_x <= left + kTile - margin_x + 1e-9; x0 += cell_x) {
      const auto got =
          mean_over(x0, y0, x0 + cell_x, y0 + cell_y, POINT{area.left, area.top}, fx, fy, frame_at);
      const auto want = mean_over(x0, y0, x0 + cell_x, y0 + cell_y, kPlace, 1.0, 1.0, window_at);
      for (int k = 0; k < 3; ++k) {
        c.error[k] += std::abs(got[k] - want[k]);
        c.frame_level += got[k] / 3;
        c.reference_level += want[k] / 3;
      }
      ++cells;
    }
  }
  if (cells == 0) return c;
  for (double& e : c.error) e /= cells;
  c.frame_level /= cells;
  c.reference_level /= cells;
  return c;
}

// Each tile's block comparison at each scale, copied by `screen` with the pattern window shown; the figures
// are printed. Empty when the window did not show.
struct Measured {
  int scale;
  int tile;
  Comparison block;
};

std::vector<Measured> measure(Screen& screen) {
  auto area = screen.virtual_screen();
  if (!area) return {};
  PatternWindow window(kPlace, kTile * kTiles, kTile, [](HDC dc, Bgrx* pixels) {
    for (int t = 0; t < kTiles; ++t) tiles()[t].paint(dc, pixels, t * kTile);
  });
  if (!window.ok() || !window.wait_until_shown(screen, *area)) return {};
  std::vector<Measured> all;
  for (int scale : {40, 60}) {
    Frame frame;
    if (screen.capture(*area, target_size(area->size, scale), frame, PointerDrawing::left_out) !=
        CaptureResult::captured) {
      return {};
    }
    const double fx = static_cast<double>(area->size.width) / frame.width;
    const double fy = static_cast<double>(area->size.height) / frame.height;
    for (int t = 0; t < kTiles; ++t) {
      const Comparison pixel = compare(frame, *area, window.pixels(), t, fx, fy, 2 * fx, 2 * fy);
      const Comparison block = compare(frame, *area, window.pixels(), t, kBlock, kBlock, kBlock, kBlock);
      std::printf(
          "%d %%, %-32s per pixel B %5.1f G %5.1f R %5.1f; per block B %5.1f G %5.1f R %5.1f; "
          "level %5.1f (average %5.1f)\n",
          scale, tiles()[t].name, pixel.error[0], pixel.error[1], pixel.error[2], block.error[0],
          block.error[1], block.error[2], block.frame_level, block.reference_level);
      all.push_back({scale, t, block});
    }
  }
  return all;
}

TEST(Win32ScreenPicture, ScaledCopyKeepsThePatternsAreaAverage) {
  auto screen = Screen::Create();
  const std::vector<Measured> all = measure(*screen);
  ASSERT_EQ(all.size(), 2u * kTiles) << "the pattern window is not on the screen";
  for (const Measured& m : all) {
    EXPECT_GT(m.block.reference_level, 0.0) << "nothing compared in " << tiles()[m.tile].name;
    EXPECT_LE(m.block.worst(), kMaxMeanError) << tiles()[m.tile].name << " at " << m.scale << " %";
  }
}

// The comparison tells a copy that loses the light: the stretch mode a memory DC starts with.
TEST(Win32ScreenPicture, TheCopyThatDropsPixelsFailsTheBoundByFar) {
  auto screen = create_gdi_screen(BLACKONWHITE);
  const std::vector<Measured> all = measure(*screen);
  ASSERT_EQ(all.size(), 2u * kTiles) << "the pattern window is not on the screen";
  for (const Measured& m : all) {
    // The lines, light or dark.
    if (m.tile < 2) {
      EXPECT_GT(m.block.worst(), 4 * kMaxMeanError) << tiles()[m.tile].name << " at " << m.scale << " %";
    }
  }
}

}  // namespace
}  // namespace quillane::win32
