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
  // The font for `font_spec` and its measures, owned here; valid until the next call (the cache may be
  // emptied then, so no font of it may be selected into any DC at that moment).
  struct Font {
    HFONT font;
    html::LineMetrics metrics;
  };
  [[nodiscard]] Font font(const html::FontSpec& font_spec);
  // Fonts made so far, and those of them not deleted yet: a cache that starts over deletes all it holds.
  [[nodiscard]] std::size_t fonts_made() const { return made_; }
  [[nodiscard]] std::size_t fonts_held() const { return made_ - deleted_; }
  // A message is a handful of fonts; hostile input could ask for thousands, each a GDI object of a limited
  // supply, so the cache starts over past this many.
  static constexpr std::size_t kMaxFonts = 48;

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
  std::size_t made_ = 0;
  std::size_t deleted_ = 0;
};

// The layout's scale for a window at `dpi`: its fixed lengths in pixels of that screen.
[[nodiscard]] inline double layout_scale(UINT dpi) { return dpi > 0 ? dpi / 96.0 : 1.0; }

// Draws `page` into `dc`, the part from `scroll_y` down filling `client`: background, boxes, then the runs
// that can be seen. `dc` has its own font selected again when it returns, and no cached font is selected
// into it whenever the cache is asked, so a cache that starts over can delete every font it holds.
void paint_layout(HDC dc, const html::PageLayout& page, int scroll_y, const RECT& client, GdiFonts& fonts);

// A read-only view of `html` as a child of `parent` filling `rect`, with a vertical scroll bar when the text
// is taller than the view; it lays the text out again whenever its width changes. Nothing in the HTML is
// run or fetched. No window (reported) when it cannot be made. A text that the renderer's bounds cut short
// is shown as far as it goes, with one diagnostic line; one whose parse or layout fails (out of memory)
// leaves the view empty, with one diagnostic line: no exception leaves the window procedure.
[[nodiscard]] HWND create_html_view(HWND parent, const std::string& html, const RECT& rect);

}  // namespace quillane::win32
