#include "html/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "html/table_layout.h"

namespace quillane::html {
namespace {

// Lengths in CSS pixels, scaled to the screen's by the layout.
constexpr Color kRuleColor{0x80, 0x80, 0x80};
constexpr int kRuleHeight = 2;
constexpr int kRuleMargin = 8;
constexpr int kMarkerGap = 8;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool same_look(const TextRun& run, const Style& s, const FontSpec& f) {
  return run.font == f && run.color == s.color && run.background == s.background &&
         run.underline == s.underline && run.strike == s.strike;
}

class Layouter {
 public:
  Layouter(const Document& doc, int width, FontMetrics& metrics, double scale)
      : doc_(doc), m_(metrics), scale_(std::clamp(scale, 0.25, 8.0)), tables_(doc, metrics, scale_) {
    out_.width = width;
    out_.background = doc.page_background;
    left_ = px(kPageMargin);
    right_ = std::max(width - px(kPageMargin), left_ + 1);
    y_ = px(kPageMargin);
  }

  PageLayout run() {
    children(0);
    flush();
    out_.height = clamp_extent(std::int64_t{y_} + pending_margin_ + px(kPageMargin));
    return std::move(out_);
  }

 private:
  struct ListState {
    bool ordered = false;
    long next = 1;
  };

  int px(double css) const { return static_cast<int>(std::lround(css * scale_)); }

  const Node& at(std::size_t i) const { return doc_.nodes[i]; }

  void stop(std::string why) {
    if (full_) return;
    full_ = true;
    out_.cut = std::move(why);
  }

  void children(std::size_t i) {
    for (std::size_t c : at(i).children) {
      if (full_) return;
      node(c);
    }
  }

  void node(std::size_t i) {
    if (full_) return;
    const Node& n = at(i);
    if (!n.element) {
      text(n.text, n.style);
      return;
    }
    switch (n.element->display) {
      case Display::none:
        return;
      case Display::inline_:
      case Display::contents:
        children(i);
        return;
      case Display::line_break:
        line_break(n.style);
        return;
      case Display::image:
        if (const std::string* alt = n.attribute("alt")) text(*alt, n.style);
        return;
      case Display::rule:
        rule();
        return;
      case Display::table:
        table_block(i);
        return;
      case Display::list:
        lists_.push_back(ListState{n.element->name == "ol", start_number(n)});
        block(i, [&] { children(i); });
        lists_.pop_back();
        return;
      case Display::list_item:
        block(i, [&] {
          // An outer item whose first line has not come yet keeps its marker on a line of its own.
          if (marker_) finish_line(true, *marker_style_);
          marker_ = marker_text();
          marker_style_ = &n.style;
          children(i);
          if (marker_) finish_line(true, n.style);
        });
        return;
      case Display::row:
      case Display::cell:
      case Display::block:
        block(i, [&] { children(i); });
        return;
    }
  }

  static long start_number(const Node& n) {
    const std::string* start = n.attribute("start");
    if (!start) return 1;
    long value = std::strtol(start->c_str(), nullptr, 10);
    return std::clamp(value, -1'000'000'000L, 1'000'000'000L);
  }

  std::string marker_text() {
    if (lists_.empty() || !lists_.back().ordered) {
      static const char* const kBullets[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};
      std::size_t depth = lists_.empty() ? 0 : lists_.size() - 1;
      return kBullets[std::min<std::size_t>(depth, 2)];
    }
    return std::to_string(lists_.back().next++) + ".";
  }

  // A block: its own lines, its margins (collapsing with its neighbours'), its background box and indent.
  template <typename Content>
  void block(std::size_t i, Content&& content) {
    const Node& n = at(i);
    const ElementInfo& e = *n.element;
    flush();
    int margin = px(e.margin_em * n.style.font_size);
    pending_margin_ = std::max(pending_margin_, margin);
    int saved_left = left_;
    int saved_right = right_;
    Align saved_align = align_;
    std::optional<std::size_t> box;
    if (n.style.background) {
      settle();
      box = out_.boxes.size();
      out_.boxes.push_back(Box{left_, y_, right_ - left_, 0, *n.style.background});
    }
    // Deep nesting stops indenting before the line gets too narrow to hold anything.
    int indent = px(e.indent);
    int indent_right = e.indent_right ? indent : 0;
    if (right_ - left_ - indent - indent_right >= 4 * indent) {
      left_ += indent;
      right_ -= indent_right;
    }
    align_ = n.style.align;
    bool saved_pre_start = pre_start_;
    pre_start_ = e.preformatted;
    content();
    flush();
    pre_start_ = saved_pre_start;
    left_ = saved_left;
    right_ = saved_right;
    align_ = saved_align;
    if (box) out_.boxes[*box].height = y_ - out_.boxes[*box].y;
    pending_margin_ = std::max(pending_margin_, margin);
  }

  void rule() {
    flush();
    pending_margin_ = std::max(pending_margin_, px(kRuleMargin));
    settle();
    out_.boxes.push_back(Box{left_, y_, right_ - left_, px(kRuleHeight), kRuleColor});
    advance(px(kRuleHeight));
    pending_margin_ = px(kRuleMargin);
  }

  // --- Tables: the columns sized by TableSizer, the rows placed here. ---

  void table_block(std::size_t i) {
    const Node& n = at(i);
    int available = right_ - left_;
    std::vector<int> widths = tables_.widths(i, available);
    std::int64_t total = 0;
    for (int w : widths) total += w;
    int table_width = clamp_extent(total);
    if (widths.empty()) table_width = available;
    int saved_left = left_;
    int saved_right = right_;
    const std::string* align = n.attribute("align");
    if (align && table_width < available) {
      if (*align == "center") left_ += (available - table_width) / 2;
      if (*align == "right") left_ += available - table_width;
    }
    right_ = left_ + table_width;
    block(i, [&] { table(i, widths); });
    left_ = saved_left;
    right_ = saved_right;
  }

  // Rows one under the other, the cells of each side by side in the table's columns.
  void table(std::size_t i, const std::vector<int>& widths) {
    for (const TableItem& item : table_items(doc_, i)) {
      if (full_) return;
      if (!item.is_row) {
        node(item.other);
        flush();
      } else {
        row(item.cells, item.row, widths);
      }
    }
  }

  void row(const std::vector<std::size_t>& cells, std::optional<std::size_t> row_index,
           const std::vector<int>& widths) {
    flush();
    settle();
    int top = y_;
    std::optional<std::size_t> row_box;
    if (row_index && at(*row_index).style.background) {
      row_box = out_.boxes.size();
      out_.boxes.push_back(Box{left_, top, right_ - left_, 0, *at(*row_index).style.background});
    }
    int saved_left = left_;
    int saved_right = right_;
    Align saved_align = align_;
    const int padding = px(kCellPadding);
    int bottom = top;
    int cell_left = saved_left;
    std::vector<std::size_t> cell_boxes;
    for (std::size_t k = 0; k < cells.size() && k < widths.size() && !full_; ++k) {
      // Columns that start past the widest a page may be are not shown.
      if (std::int64_t{cell_left} + widths[k] > kMaxExtent) break;
      const Node& cell = at(cells[k]);
      int column = widths[k];
      if (cell.style.background) {
        cell_boxes.push_back(out_.boxes.size());
        out_.boxes.push_back(Box{cell_left, top, column, 0, *cell.style.background});
      }
      left_ = cell_left + padding;
      right_ = std::max(cell_left + column - padding, left_ + 1);
      y_ = top + padding;
      pending_margin_ = 0;
      align_ = cell.style.align;
      if (cell.element && cell.element->display == Display::cell) {
        children(cells[k]);
      } else {
        node(cells[k]);
      }
      flush();
      bottom = std::max(bottom, y_ + padding);
      cell_left += column;
    }
    left_ = saved_left;
    right_ = saved_right;
    align_ = saved_align;
    y_ = std::min(bottom, kMaxExtent);
    pending_margin_ = 0;
    for (std::size_t b : cell_boxes) out_.boxes[b].height = y_ - top;
    if (row_box) out_.boxes[*row_box].height = y_ - top;
  }

  // --- Lines ---

  void text(const std::string& content, const Style& s) {
    std::string_view t = content;
    if (s.preformatted) {
      if (pre_start_ && !t.empty() && t.front() == '\n') t.remove_prefix(1);
      pre_start_ = false;
      preformatted_text(t, s);
      return;
    }
    pre_start_ = false;
    std::size_t i = 0;
    while (i < t.size() && !full_) {
      if (is_space(t[i])) {
        pending_space_ = true;
        space_style_ = &s;
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < t.size() && !is_space(t[j])) ++j;
      word(t.substr(i, j - i), s, true);
      i = j;
    }
  }

  void preformatted_text(std::string_view t, const Style& s) {
    std::string segment;
    auto put_segment = [&] {
      if (!segment.empty()) word(segment, s, false);
      segment.clear();
    };
    for (char c : t) {
      if (full_) return;
      if (c == '\n') {
        put_segment();
        finish_line(true, s);
      } else if (c == '\t') {
        segment += "    ";
      } else if (c != '\r') {
        segment += c;
      }
    }
    put_segment();
  }

  // Places one word (or, preformatted, one piece of a line) after the pen, wrapping first if it does not fit.
  void word(std::string_view w, const Style& s, bool spaced) {
    if (full_) return;
    FontSpec f = font_of(s);
    int width = m_.text_width(f, w);
    int available = right_ - left_;
    int space = 0;
    if (spaced && pending_space_ && !line_.empty()) space = m_.text_width(font_of(*space_style_), " ");
    pending_space_ = false;
    if (!line_.empty() && std::int64_t{pen_} + space + width > available) {
      finish_line(false, s);
      space = 0;
    }
    if (line_.empty() && width > available && w.size() > 1) {
      std::size_t first = 0;
      for (;;) {
        std::size_t end = fitting_end(w, first, f, available);
        if (end >= w.size() || full_) break;
        std::string_view piece = w.substr(first, end - first);
        put(piece, s, f, m_.text_width(f, piece), 0);
        finish_line(false, s);
        first = end;
      }
      if (full_) return;
      w.remove_prefix(first);
      width = m_.text_width(f, w);
    }
    put(w, s, f, width, space);
  }

  // The byte offset after the most characters from `first` on that fit in `available`, at least one: a
  // gallop then a binary search over character boundaries, so cutting a long word costs about its length,
  // not its length squared, and needs no table of its boundaries.
  std::size_t fitting_end(std::string_view w, std::size_t first, const FontSpec& f, int available) {
    auto snap = [&](std::size_t p) {
      while (p < w.size() && is_continuation(w[p])) ++p;
      return std::min(p, w.size());
    };
    auto fits = [&](std::size_t end) { return m_.text_width(f, w.substr(first, end - first)) <= available; };
    std::size_t lo = snap(first + 1);
    std::size_t hi = w.size() + 1;  // past the end: taken as not fitting
    for (std::size_t step = 1; lo < w.size(); step *= 2) {
      std::size_t probe = snap(lo + step);
      if (!fits(probe)) {
        hi = probe;
        break;
      }
      lo = probe;
    }
    for (;;) {
      std::size_t mid = snap(lo + (hi - lo) / 2);
      if (mid <= lo) mid = snap(lo + 1);
      if (mid <= lo || mid >= hi) break;
      if (fits(mid)) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  void put(std::string_view w, const Style& s, const FontSpec& f, int width, int space) {
    // A line cannot grow past the widest a page may be: what would stick out further is not shown.
    if (std::int64_t{pen_} + space + width > kMaxExtent) return;
    if (!line_.empty()) {
      TextRun& last = line_.back();
      if (same_look(last, s, f) && last.x + last.width == pen_) {
        if (space > 0) last.text += ' ';
        last.text.append(w);
        last.width += space + width;
        pen_ += space + width;
        return;
      }
    }
    TextRun run;
    run.x = pen_ + space;
    run.width = width;
    run.text = std::string(w);
    run.font = f;
    run.color = s.color;
    run.background = s.background;
    run.underline = s.underline;
    run.strike = s.strike;
    line_.push_back(std::move(run));
    pen_ += space + width;
  }

  void line_break(const Style& s) {
    pending_space_ = false;
    finish_line(true, s);
  }

  // Moves the pen down, stopping the layout once the page would be taller than a page may be.
  void advance(int height) {
    if (std::int64_t{y_} + height > kMaxExtent) {
      stop("it is taller than " + std::to_string(kMaxExtent) + " pixels");
      return;
    }
    y_ += height;
  }

  // Ends the current line. An empty line takes space only when `even_empty` (a line break, an empty list
  // item, an empty line of preformatted text), with the height of `s`'s font.
  void finish_line(bool even_empty, const Style& s) {
    if (full_ || (line_.empty() && !even_empty)) return;
    settle();
    if (out_.runs.size() + line_.size() + (marker_ ? 1 : 0) > kMaxRuns) {
      line_.clear();
      pen_ = 0;
      stop("it has more than " + std::to_string(kMaxRuns) + " pieces of text");
      return;
    }
    int ascent = 0;
    int descent = 0;
    auto take = [&](const LineMetrics& lm) {
      ascent = std::max(ascent, lm.ascent);
      descent = std::max(descent, lm.descent);
    };
    for (const TextRun& r : line_) take(m_.line_metrics(r.font));
    if (line_.empty()) take(m_.line_metrics(font_of(s)));
    int height = ascent + descent;
    int shift = 0;
    int free = right_ - left_ - pen_;
    if (free > 0 && align_ == Align::center) shift = free / 2;
    if (free > 0 && align_ == Align::right) shift = free;
    if (marker_) {
      FontSpec f = font_of(*marker_style_);
      TextRun m;
      m.text = *marker_;
      m.font = f;
      m.width = m_.text_width(f, m.text);
      m.x = std::max(left_ - px(kMarkerGap) - m.width, 0);
      m.color = marker_style_->color;
      ascent = std::max(ascent, m_.line_metrics(f).ascent);
      height = std::max(height, ascent + descent);
      m.y = y_;
      m.height = height;
      m.baseline = ascent;
      out_.runs.push_back(std::move(m));
      marker_.reset();
    }
    for (TextRun& r : line_) {
      r.x += left_ + shift;
      r.y = y_;
      r.height = height;
      r.baseline = ascent;
      out_.runs.push_back(std::move(r));
    }
    line_.clear();
    pen_ = 0;
    advance(height);
  }

  void flush() {
    finish_line(false, Style{});
    pending_space_ = false;
  }

  // The collapsed margin above the next line or box takes its space now.
  void settle() {
    advance(pending_margin_);
    pending_margin_ = 0;
  }

  const Document& doc_;
  FontMetrics& m_;
  double scale_;
  PageLayout out_;
  bool full_ = false;
  int left_ = 0;
  int right_ = 0;
  int y_ = 0;
  int pending_margin_ = 0;
  Align align_ = Align::left;
  std::vector<TextRun> line_;
  int pen_ = 0;
  bool pending_space_ = false;
  const Style* space_style_ = nullptr;  // a node's, in the document
  bool pre_start_ = false;
  std::optional<std::string> marker_;
  const Style* marker_style_ = nullptr;  // a node's, in the document
  std::vector<ListState> lists_;
  TableSizer tables_;
};

}  // namespace

PageLayout layout(const Document& doc, int width, FontMetrics& metrics, double scale) {
  return Layouter(doc, width, metrics, scale).run();
}

PageLayout layout_html(std::string_view html, int width, FontMetrics& metrics, double scale) {
  return layout(parse(html), width, metrics, scale);
}

}  // namespace quillane::html
