#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/document.h"
#include "html/style.h"

namespace quillane::html {

// A font as the layout asks for it; the painter turns it into a real one.
struct FontSpec {
  FontFamily family;  // empty: the system's message font
  int size = 16;      // pixels, the em height
  bool bold = false;
  bool italic = false;
  bool monospace = false;
  bool operator==(const FontSpec&) const = default;
};

struct LineMetrics {
  int ascent = 0;
  int descent = 0;
};

// Measures text in real fonts: on Windows the painter's GDI fonts, in the tests a fixed-width fake.
class FontMetrics {
 public:
  virtual ~FontMetrics() = default;
  [[nodiscard]] virtual int text_width(const FontSpec& font, std::string_view utf8) = 0;
  [[nodiscard]] virtual LineMetrics line_metrics(const FontSpec& font) = 0;
};

// A piece of one line in one style: its box (x, y, width, height) and the baseline within it.
struct TextRun {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int baseline = 0;  // from y
  std::string text;  // UTF-8
  FontSpec font;
  Color color;
  std::optional<Color> background;
  bool underline = false;
  bool strike = false;
};

// A filled rectangle: a block's or a cell's background, or a horizontal rule.
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  Color color;
};

// What the painter draws: the background over the whole window, then the boxes in order (an enclosing
// block's before those inside it), then the runs. `height` is the content's height, for the scroll bar.
struct PageLayout {
  Color background{255, 255, 255};
  int width = 0;
  int height = 0;
  std::vector<Box> boxes;
  std::vector<TextRun> runs;
  // Empty, or why the layout stopped before the end of the text (one of the bounds below).
  std::string cut;
};

// The fixed lengths of the layout, in pixels at 96 DPI (scaled with the layout's scale).
inline constexpr int kPageMargin = 8;

// Bounds on what a hostile message can make the layout produce; what lies past them is not shown. A real
// message has a few hundred runs and is a few thousand pixels tall.
inline constexpr std::size_t kMaxRuns = 30'000;
inline constexpr int kMaxExtent = 1 << 22;  // pixels, the page's height and a table's or column's width

// Lays the document out for a view `width` pixels wide: lines wrapped at spaces (a word wider than the
// line is cut between characters), lists indented with their markers, table cells side by side in
// columns as wide as their content needs (a table without a width takes no more than its content's
// width). `scale` is the screen's pixels per CSS pixel (DPI / 96): the fixed margins, indents and em
// lengths grow with it, while text is measured by `metrics` in the screen's pixels already.
[[nodiscard]] PageLayout layout(const Document& doc, int width, FontMetrics& metrics, double scale = 1.0);

// Parse and layout in one: any bytes in, never a crash.
[[nodiscard]] PageLayout layout_html(std::string_view html, int width, FontMetrics& metrics,
                                     double scale = 1.0);

}  // namespace quillane::html
