#include "html/table_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

namespace quillane::html {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_blank(const Node& n) {
  return !n.element && n.text.find_first_not_of(" \t\r\n\f") == std::string::npos;
}

std::vector<std::size_t> cells_of(const Document& doc, std::size_t row) {
  std::vector<std::size_t> cells;
  auto visit = [&](auto& self, std::size_t parent) -> void {
    for (std::size_t c : doc.nodes[parent].children) {
      const Node& n = doc.nodes[c];
      if (n.element && n.element->display == Display::contents) {
        self(self, c);
      } else if (!is_blank(n)) {
        cells.push_back(c);
      }
    }
  };
  visit(visit, row);
  return cells;
}

}  // namespace

FontSpec font_of(const Style& s) {
  return FontSpec{s.family, static_cast<int>(std::lround(s.font_size)), s.bold, s.italic, s.monospace};
}

int clamp_extent(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, kMaxExtent)); }

std::vector<TableItem> table_items(const Document& doc, std::size_t table) {
  std::vector<TableItem> items;
  std::vector<std::size_t> loose_cells;
  auto end_loose = [&] {
    if (!loose_cells.empty()) items.push_back(TableItem{true, std::nullopt, std::move(loose_cells), 0});
    loose_cells.clear();
  };
  auto visit = [&](auto& self, std::size_t parent) -> void {
    for (std::size_t c : doc.nodes[parent].children) {
      const Node& n = doc.nodes[c];
      Display d = n.element ? n.element->display : Display::inline_;
      if (d == Display::contents) {
        self(self, c);
      } else if (d == Display::row) {
        end_loose();
        items.push_back(TableItem{true, c, cells_of(doc, c), 0});
      } else if (d == Display::cell) {
        loose_cells.push_back(c);
      } else if (!is_blank(n)) {
        end_loose();
        items.push_back(TableItem{false, std::nullopt, {}, c});
      }
    }
  };
  visit(visit, table);
  end_loose();
  return items;
}

std::vector<int> column_widths(std::vector<Range> columns, int available,
                               std::optional<std::int64_t> wanted) {
  const std::int64_t line = std::max(available, 1);
  for (Range& r : columns) {
    r.min = std::max(std::min(r.min, line), r.least);
    r.max = std::max(std::min(r.max, line), r.min);
  }
  std::int64_t min_sum = 0;
  std::int64_t max_sum = 0;
  for (const Range& r : columns) {
    min_sum += r.min;
    max_sum += r.max;
  }
  std::int64_t target = wanted ? std::max(*wanted, min_sum)
                               : std::clamp<std::int64_t>(available, min_sum, std::max(max_sum, min_sum));
  std::vector<int> widths;
  std::int64_t given = 0;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const Range& r = columns[k];
    std::int64_t w = r.min;
    if (target >= max_sum) {
      std::int64_t extra = target - max_sum;
      w = r.max + (max_sum > 0 ? extra * r.max / max_sum : extra / static_cast<std::int64_t>(columns.size()));
    } else if (max_sum > min_sum) {
      w = r.min + (r.max - r.min) * (target - min_sum) / (max_sum - min_sum);
    }
    // The last column takes what rounding left over, so the columns fill the table exactly.
    if (k + 1 == columns.size()) w = std::max(w, target - given);
    given += w;
    widths.push_back(clamp_extent(w));
  }
  return widths;
}

// Measures content for its Range, walking it as the layout would.
struct TableSizer::Measure {
  Range range;
  std::int64_t line = 0;
  bool space = false;  // a space is due before the next word on this line
  void end_line() {
    range.max = std::max(range.max, line);
    line = 0;
    space = false;
  }
  void take(const Range& inner, std::int64_t extra) {
    end_line();
    range.min = std::max(range.min, inner.min + extra);
    range.max = std::max(range.max, inner.max + extra);
  }
};

TableSizer::TableSizer(const Document& doc, FontMetrics& metrics, double scale)
    : doc_(doc), m_(metrics), scale_(scale) {}

int TableSizer::px(double css) const { return static_cast<int>(std::lround(css * scale_)); }

std::vector<int> TableSizer::widths(std::size_t table, int available) {
  return column_widths(column_ranges(table), available, width_attribute(doc_.nodes[table], available));
}

// Each column's range: the widest of its cells', padding included, and never narrower than a character
// of the cell's font.
const std::vector<Range>& TableSizer::column_ranges(std::size_t table) {
  auto known = columns_.find(table);
  if (known != columns_.end()) return known->second;
  std::vector<Range> columns;
  const std::int64_t padding = 2 * px(kCellPadding);
  for (const TableItem& item : table_items(doc_, table)) {
    if (columns.size() < item.cells.size()) columns.resize(item.cells.size());
    for (std::size_t k = 0; k < item.cells.size(); ++k) {
      const Node& cell = doc_.nodes[item.cells[k]];
      Measure m;
      if (cell.element && cell.element->display == Display::cell) {
        measure_children(item.cells[k], m);
      } else {
        measure(item.cells[k], m);
      }
      m.end_line();
      std::int64_t character = m_.text_width(font_of(cell.style), "0");
      columns[k].min = std::max(columns[k].min, std::max(m.range.min, character) + padding);
      columns[k].max = std::max(columns[k].max, std::max(m.range.max, character) + padding);
      columns[k].least = std::max(columns[k].least, character + padding);
    }
  }
  for (Range& r : columns) {
    r.min = clamp_extent(r.min);
    r.max = clamp_extent(std::max(r.max, r.min));
  }
  return columns_.emplace(table, std::move(columns)).first->second;
}

void TableSizer::measure_children(std::size_t i, Measure& m) {
  for (std::size_t c : doc_.nodes[i].children) measure(c, m);
}

void TableSizer::measure(std::size_t i, Measure& m) {
  const Node& n = doc_.nodes[i];
  if (!n.element) {
    measure_text(n.text, n.style, m);
    return;
  }
  const ElementInfo& e = *n.element;
  switch (e.display) {
    case Display::none:
      return;
    case Display::inline_:
    case Display::contents:
      measure_children(i, m);
      return;
    case Display::line_break:
    case Display::rule:
      m.end_line();
      return;
    case Display::image:
      if (const std::string* alt = n.attribute("alt")) measure_text(*alt, n.style, m);
      return;
    case Display::table: {
      Range sum;
      for (const Range& r : column_ranges(i)) {
        sum.min += r.min;
        sum.max += r.max;
      }
      m.take(sum, 0);
      return;
    }
    case Display::list:
    case Display::list_item:
    case Display::row:
    case Display::cell:
    case Display::block: {
      Measure inner;
      measure_children(i, inner);
      inner.end_line();
      m.take(inner.range, std::int64_t{px(e.indent)} * (e.indent_right ? 2 : 1));
      return;
    }
  }
}

void TableSizer::measure_text(std::string_view t, const Style& s, Measure& m) {
  FontSpec f = font_of(s);
  if (s.preformatted) {
    // Preformatted lines never wrap: each is as narrow as it can be.
    std::size_t i = 0;
    while (i <= t.size()) {
      std::size_t j = std::min(t.find('\n', i), t.size());
      std::int64_t width = m_.text_width(f, t.substr(i, j - i));
      m.line += width;
      m.range.min = std::max(m.range.min, m.line);
      if (j < t.size()) m.end_line();
      i = j + 1;
    }
    return;
  }
  std::size_t i = 0;
  while (i < t.size()) {
    if (is_space(t[i])) {
      m.space = m.line > 0;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && !is_space(t[j])) ++j;
    std::int64_t width = m_.text_width(f, t.substr(i, j - i));
    if (m.space) m.line += m_.text_width(f, " ");
    m.space = false;
    m.line += width;
    m.range.min = std::max(m.range.min, width);
    i = j;
  }
}

std::optional<std::int64_t> TableSizer::width_attribute(const Node& n, int available) const {
  const std::string* value = n.attribute("width");
  if (!value) return std::nullopt;
  char* end = nullptr;
  double number = std::strtod(value->c_str(), &end);
  if (end == value->c_str() || !std::isfinite(number) || number <= 0) return std::nullopt;
  if (*end == '%') return static_cast<std::int64_t>(std::min(number, 100.0) / 100.0 * available);
  return px(std::min(number, static_cast<double>(kMaxExtent)));
}

}  // namespace quillane::html
