#include "html/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace quillane::html {
namespace {

constexpr Color kRuleColor{0x80, 0x80, 0x80};
constexpr int kRuleHeight = 2;
constexpr int kRuleMargin = 8;
constexpr int kCellPadding = 2;
constexpr int kMarkerGap = 8;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

FontSpec font_of(const Style& s) {
  return FontSpec{s.family, static_cast<int>(std::lround(s.font_size)), s.bold, s.italic, s.monospace};
}

bool same_look(const TextRun& run, const Style& s, const FontSpec& f) {
  return run.font == f && run.color == s.color && run.background == s.background &&
         run.underline == s.underline && run.strike == s.strike;
}

// Byte offsets of the code point boundaries of valid UTF-8 `text`, both ends included.
std::vector<std::size_t> boundaries(std::string_view text) {
  std::vector<std::size_t> b;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) b.push_back(i);
  }
  b.push_back(text.size());
  return b;
}

class Layouter {
 public:
  Layouter(const Document& doc, int width, FontMetrics& metrics) : doc_(doc), m_(metrics) {
    out_.width = width;
    out_.background = doc.page_background;
    left_ = kPageMargin;
    right_ = std::max(width - kPageMargin, left_ + 1);
    y_ = kPageMargin;
  }

  PageLayout run() {
    children(0);
    flush();
    out_.height = y_ + pending_margin_ + kPageMargin;
    return std::move(out_);
  }

 private:
  struct ListState {
    bool ordered = false;
    long next = 1;
  };

  const Node& at(std::size_t i) const { return doc_.nodes[i]; }

  void children(std::size_t i) {
    for (std::size_t c : at(i).children) node(c);
  }

  void node(std::size_t i) {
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
        block(i, [&] { table(i); });
        return;
      case Display::list:
        lists_.push_back(ListState{n.element->name == "ol", start_number(n)});
        block(i, [&] { children(i); });
        lists_.pop_back();
        return;
      case Display::list_item:
        block(i, [&] {
          // An outer item whose first line has not come yet keeps its marker on a line of its own.
          if (marker_) finish_line(true, marker_style_);
          marker_ = marker_text();
          marker_style_ = n.style;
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
    int margin = static_cast<int>(std::lround(e.margin_em * n.style.font_size));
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
    int indent_right = e.indent_right ? e.indent : 0;
    if (right_ - left_ - e.indent - indent_right >= 4 * e.indent) {
      left_ += e.indent;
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
    pending_margin_ = std::max(pending_margin_, kRuleMargin);
    settle();
    out_.boxes.push_back(Box{left_, y_, right_ - left_, kRuleHeight, kRuleColor});
    y_ += kRuleHeight;
    pending_margin_ = kRuleMargin;
  }

  // Rows one under the other, the cells of each side by side in equal columns.
  void table(std::size_t i) {
    std::vector<std::size_t> loose_cells;
    auto end_loose = [&] {
      if (!loose_cells.empty()) row(loose_cells, std::nullopt);
      loose_cells.clear();
    };
    auto visit = [&](auto& self, std::size_t parent) -> void {
      for (std::size_t c : at(parent).children) {
        const Node& n = at(c);
        Display d = n.element ? n.element->display : Display::inline_;
        if (d == Display::contents) {
          self(self, c);
        } else if (d == Display::row) {
          end_loose();
          row(cells_of(c), c);
        } else if (d == Display::cell) {
          loose_cells.push_back(c);
        } else if (!n.element && n.text.find_first_not_of(" \t\r\n\f") == std::string::npos) {
          continue;
        } else {
          end_loose();
          node(c);
          flush();
        }
      }
    };
    visit(visit, i);
    end_loose();
  }

  std::vector<std::size_t> cells_of(std::size_t row_index) {
    std::vector<std::size_t> cells;
    auto visit = [&](auto& self, std::size_t parent) -> void {
      for (std::size_t c : at(parent).children) {
        const Node& n = at(c);
        if (n.element && n.element->display == Display::contents) {
          self(self, c);
        } else if (n.element || n.text.find_first_not_of(" \t\r\n\f") != std::string::npos) {
          cells.push_back(c);
        }
      }
    };
    visit(visit, row_index);
    return cells;
  }

  void row(const std::vector<std::size_t>& cells, std::optional<std::size_t> row_index) {
    flush();
    settle();
    int top = y_;
    std::optional<std::size_t> row_box;
    if (row_index && at(*row_index).style.background) {
      row_box = out_.boxes.size();
      out_.boxes.push_back(Box{left_, top, right_ - left_, 0, *at(*row_index).style.background});
    }
    if (cells.empty()) return;
    int saved_left = left_;
    int saved_right = right_;
    Align saved_align = align_;
    int count = static_cast<int>(cells.size());
    int column = std::max((saved_right - saved_left) / count, 1);
    int bottom = top;
    std::vector<std::size_t> cell_boxes;
    for (int k = 0; k < count; ++k) {
      const Node& cell = at(cells[static_cast<std::size_t>(k)]);
      int cell_left = saved_left + k * column;
      if (cell.style.background) {
        cell_boxes.push_back(out_.boxes.size());
        out_.boxes.push_back(Box{cell_left, top, column, 0, *cell.style.background});
      }
      left_ = cell_left + kCellPadding;
      right_ = std::max(cell_left + column - kCellPadding, left_ + 1);
      y_ = top + kCellPadding;
      pending_margin_ = 0;
      align_ = cell.style.align;
      if (cell.element && cell.element->display == Display::cell) {
        children(cells[static_cast<std::size_t>(k)]);
      } else {
        node(cells[static_cast<std::size_t>(k)]);
      }
      flush();
      bottom = std::max(bottom, y_ + kCellPadding);
    }
    left_ = saved_left;
    right_ = saved_right;
    align_ = saved_align;
    y_ = bottom;
    pending_margin_ = 0;
    for (std::size_t b : cell_boxes) out_.boxes[b].height = bottom - top;
    if (row_box) out_.boxes[*row_box].height = bottom - top;
  }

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
    while (i < t.size()) {
      if (is_space(t[i])) {
        pending_space_ = true;
        space_style_ = s;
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
    auto put = [&] {
      if (!segment.empty()) word(segment, s, false);
      segment.clear();
    };
    for (char c : t) {
      if (c == '\n') {
        put();
        finish_line(true, s);
      } else if (c == '\t') {
        segment += "    ";
      } else if (c != '\r') {
        segment += c;
      }
    }
    put();
  }

  // Places one word (or, preformatted, one piece of a line) after the pen, wrapping first if it does not fit.
  void word(std::string_view w, const Style& s, bool spaced) {
    FontSpec f = font_of(s);
    int width = m_.text_width(f, w);
    int available = right_ - left_;
    int space = 0;
    if (spaced && pending_space_ && !line_.empty()) space = m_.text_width(font_of(space_style_), " ");
    pending_space_ = false;
    if (!line_.empty() && pen_ + space + width > available) {
      finish_line(false, s);
      space = 0;
    }
    if (line_.empty() && width > available && w.size() > 1) {
      std::vector<std::size_t> b = boundaries(w);
      const std::size_t last = b.size() - 1;
      std::size_t first = 0;
      for (;;) {
        std::size_t end = fitting_end(w, b, first, f, available);
        if (end == last) break;
        std::string_view piece = w.substr(b[first], b[end] - b[first]);
        put(piece, s, f, m_.text_width(f, piece), 0);
        finish_line(false, s);
        first = end;
      }
      w.remove_prefix(b[first]);
      width = m_.text_width(f, w);
    }
    put(w, s, f, width, space);
  }

  // The boundary index after the most characters from b[first] on that fit in `available`, at least one:
  // a gallop then a binary search, so cutting a long word costs about its length, not its length squared.
  std::size_t fitting_end(std::string_view w, const std::vector<std::size_t>& b, std::size_t first,
                          const FontSpec& f, int available) {
    const std::size_t last = b.size() - 1;
    auto fits = [&](std::size_t end) {
      return m_.text_width(f, w.substr(b[first], b[end] - b[first])) <= available;
    };
    std::size_t lo = first + 1;
    std::size_t hi = last + 1;
    for (std::size_t step = 1;; step *= 2) {
      std::size_t probe = lo + step;
      if (probe > last) break;
      if (!fits(probe)) {
        hi = probe;
        break;
      }
      lo = probe;
    }
    while (hi - lo > 1) {
      std::size_t mid = lo + (hi - lo) / 2;
      if (fits(mid)) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  void put(std::string_view w, const Style& s, const FontSpec& f, int width, int space) {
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

  // Ends the current line. An empty line takes space only when `even_empty` (a line break, an empty list
  // item, an empty line of preformatted text), with the height of `s`'s font.
  void finish_line(bool even_empty, const Style& s) {
    if (line_.empty() && !even_empty) return;
    settle();
    int ascent = 0;
    int descent = 0;
    std::vector<LineMetrics> metrics;
    for (const TextRun& r : line_) metrics.push_back(m_.line_metrics(r.font));
    if (line_.empty()) metrics.push_back(m_.line_metrics(font_of(s)));
    for (const LineMetrics& lm : metrics) {
      ascent = std::max(ascent, lm.ascent);
      descent = std::max(descent, lm.descent);
    }
    int height = ascent + descent;
    int shift = 0;
    int free = right_ - left_ - pen_;
    if (free > 0 && align_ == Align::center) shift = free / 2;
    if (free > 0 && align_ == Align::right) shift = free;
    if (marker_) {
      FontSpec f = font_of(marker_style_);
      TextRun m;
      m.text = *marker_;
      m.font = f;
      m.width = m_.text_width(f, m.text);
      m.x = std::max(left_ - kMarkerGap - m.width, 0);
      m.color = marker_style_.color;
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
    y_ += height;
  }

  void flush() {
    finish_line(false, Style{});
    pending_space_ = false;
  }

  // The collapsed margin above the next line or box takes its space now.
  void settle() {
    y_ += pending_margin_;
    pending_margin_ = 0;
  }

  const Document& doc_;
  FontMetrics& m_;
  PageLayout out_;
  int left_ = 0;
  int right_ = 0;
  int y_ = 0;
  int pending_margin_ = 0;
  Align align_ = Align::left;
  std::vector<TextRun> line_;
  int pen_ = 0;
  bool pending_space_ = false;
  Style space_style_;
  bool pre_start_ = false;
  std::optional<std::string> marker_;
  Style marker_style_;
  std::vector<ListState> lists_;
};

}  // namespace

PageLayout layout(const Document& doc, int width, FontMetrics& metrics) {
  return Layouter(doc, width, metrics).run();
}

PageLayout layout_html(std::string_view html, int width, FontMetrics& metrics) {
  return layout(parse(html), width, metrics);
}

}  // namespace quillane::html
