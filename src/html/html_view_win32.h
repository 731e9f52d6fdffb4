#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "html/layout.h"

namespace quillane::win32 {

// GDI fonts for the layout's font requests, made on first use and kept, and their measures. Faces that are
// missing, and characters a face lacks, go through the system's font mapping and font linking, so text in
// other scripts still draws. Used on one thread.
class GdiFonts final : public html::FontMetrics {
 public:
  // `dpi` scales the layout's pixel sizes to the screen's.
  explicit GdiFonts(UINT dpi);
  ~GdiFonts() override;
  GdiFonts(const GdiFonts&) = delete;
  GdiFonts& operator=(const GdiFonts&) = delete;

  int text_width(const html::FontSpec& font, std::string_view utf8) override;
  html::LineMetrics line_metrics(const html::FontSpec& font) override;
  // The font for `font_spec`, owned here; valid until the next call (the cache may be emptied then).
  [[nodiscard]] HFONT font(const html::FontSpec& font_spec);

 private:
  struct Entry {
    html::FontSpec font_spec;
    HFONT font;
    html::LineMetrics metrics;
  };
  Entry& entry(const html::FontSpec& font_spec);
  void clear();

  UINT dpi_;
  std::wstring message_face_;
  HDC dc_;
  HGDIOBJ original_font_;
  std::vector<Entry> fonts_;
};

// Draws `page` into `dc`, the part from `scroll_y` down filling `client`: background, boxes, then the runs
// that can be seen.
void paint_layout(HDC dc, const html::PageLayout& page, int scroll_y, const RECT& client, GdiFonts& fonts);

// A read-only view of `html` as a child of `parent` filling `rect`, with a vertical scroll bar when the text
// is taller than the view; it lays the text out again whenever its width changes. Nothing in the HTML is
// run or fetched. No window (reported) when it cannot be made.
[[nodiscard]] HWND create_html_view(HWND parent, const std::string& html, const RECT& rect);

}  // namespace quillane::win32
