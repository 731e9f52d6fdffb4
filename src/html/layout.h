#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/document.h"
#include "html/style.h"

namespace quillane::html {

// A font as the layout asks for it; the painter turns it into a real one.
struct FontSpec {
  std::string family;  // empty: the system's message font
  int size = 16;       // pixels, the em height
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
};

inline constexpr int kPageMargin = 8;

// Lays the document out for a view `width` pixels wide: lines wrapped at spaces (a word wider than the
// line is cut between characters), lists indented with their markers, table cells side by side.
[[nodiscard]] PageLayout layout(const Document& doc, int width, FontMetrics& metrics);

// Parse and layout in one: any bytes in, never a crash.
[[nodiscard]] PageLayout layout_html(std::string_view html, int width, FontMetrics& metrics);

}  // namespace quillane::html
