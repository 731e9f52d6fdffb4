#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "html/document.h"
#include "html/layout.h"

namespace quillane::html {

// The narrowest and the widest a piece of content can be laid out: its widest word, and its longest line
// when nothing wraps. What tables size their columns by.
struct Range {
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::int64_t least = 0;  // a column: a character of its cells' font and the padding
};

// A table's content in order: rows (a tr, or cells outside any tr) and whatever else stands in it.
struct TableItem {
  bool is_row = false;
  std::optional<std::size_t> row;  // the tr, if there is one
  std::vector<std::size_t> cells;
  std::size_t other = 0;  // not a row: the node
};

// The rows and other content of the table at `table`, looking through tbody, thead and tfoot; text that is
// only white space between rows is no item.
[[nodiscard]] std::vector<TableItem> table_items(const Document& doc, std::size_t table);

// The widths of columns for `available` pixels: each its widest content when all of that fits, each its
// narrowest when not even that fits (the table then sticks out to the right), and in between each column
// gets its narrowest plus a share of the space left, in proportion to how much wider it would like to be.
// A table with a `wanted` width takes that (at least its narrowest), the extra space shared in proportion
// to the columns' widest content.
//
// The view never scrolls sideways, so no column is made wider than the line: a word wider than that is
// cut between characters, as it is outside tables.
[[nodiscard]] std::vector<int> column_widths(std::vector<Range> columns, int available,
                                             std::optional<std::int64_t> wanted);

// Sizes the columns of a document's tables by their content, as browsers do for automatic tables. Each
// table is measured once, so nested tables cost their size, not their depth. Holds `doc` and `metrics`
// by reference: both must outlive it.
class TableSizer {
 public:
  TableSizer(const Document& doc, FontMetrics& metrics, double scale);

  // The widths of the table at `table` in `available` pixels, its width attribute taken into account.
  [[nodiscard]] std::vector<int> widths(std::size_t table, int available);

 private:
  struct Measure;
  const std::vector<Range>& column_ranges(std::size_t table);
  void measure_children(std::size_t i, Measure& m);
  void measure(std::size_t i, Measure& m);
  void measure_text(std::string_view t, const Style& s, Measure& m);
  [[nodiscard]] std::optional<std::int64_t> width_attribute(const Node& n, int available) const;
  [[nodiscard]] int px(double css) const;

  const Document& doc_;
  FontMetrics& m_;
  double scale_;
  std::unordered_map<std::size_t, std::vector<Range>> columns_;
};

// What the table module and the rest of the layout share: a cell's padding on each side, in CSS pixels; the
// font a style asks for; a length held to 0..kMaxExtent.
inline constexpr int kCellPadding = 2;
[[nodiscard]] FontSpec font_of(const Style& s);
[[nodiscard]] int clamp_extent(std::int64_t v);

}  // namespace quillane::html
