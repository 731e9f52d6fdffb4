#include "html/document.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <utility>

namespace quillane::html {
namespace {

using D = Display;

ElementInfo block(std::string_view name, double margin_em = 0) {
  ElementInfo e;
  e.name = name;
  e.display = D::block;
  e.closes_paragraph = true;
  e.margin_em = margin_em;
  return e;
}

ElementInfo inline_el(std::string_view name) {
  ElementInfo e;
  e.name = name;
  return e;
}

ElementInfo with(ElementInfo e, void (*f)(ElementInfo&)) {
  f(e);
  return e;
}

ElementInfo of(std::string_view name, D display, bool is_void = false) {
  ElementInfo e;
  e.name = name;
  e.display = display;
  e.is_void = is_void;
  return e;
}

ElementInfo heading(std::string_view name, double scale, double margin) {
  ElementInfo e = block(name, margin);
  e.font_scale = scale;
  e.bold = true;
  return e;
}

// Every element the view knows. Anything else is an inline element that shows its content.
const std::vector<ElementInfo>& table() {
  static const std::vector<ElementInfo> elements = [] {
    std::vector<ElementInfo> t = {
        block("html"),
        block("body"),
        of("head", D::none),
        of("title", D::none),
        of("script", D::none),
        of("style", D::none),
        of("template", D::none),
        of("iframe", D::none),
        of("object", D::none),
        of("embed", D::none, true),
        of("video", D::none),
        of("audio", D::none),
        of("canvas", D::none),
        of("svg", D::none),
        of("input", D::none, true),
        of("meta", D::none, true),
        of("link", D::none, true),
        of("base", D::none, true),
        of("param", D::none, true),
        of("source", D::none, true),
        of("track", D::none, true),
        of("area", D::none, true),
        of("col", D::none, true),
        of("wbr", D::inline_, true),
        of("br", D::line_break, true),
        with(of("hr", D::rule, true), [](ElementInfo& e) { e.closes_paragraph = true; }),
        of("img", D::image, true),
        block("p", 1),
        block("div"),
        with(block("center"), [](ElementInfo& e) { e.center = true; }),
        block("section"),
        block("article"),
        block("header"),
        block("footer"),
        block("nav"),
        block("main"),
        block("aside"),
        block("figure"),
        block("figcaption"),
        block("form"),
        block("fieldset"),
        block("details"),
        block("summary"),
        block("caption"),
        block("dl", 1),
        block("dt"),
        with(block("dd"), [](ElementInfo& e) { e.indent = 40; }),
        with(block("address"), [](ElementInfo& e) { e.italic = true; }),
        with(block("blockquote", 1),
             [](ElementInfo& e) {
               e.indent = 40;
               e.indent_right = true;
             }),
        with(block("pre", 1),
             [](ElementInfo& e) {
               e.monospace = true;
               e.preformatted = true;
             }),
        heading("h1", 2.0, 0.67),
        heading("h2", 1.5, 0.83),
        heading("h3", 1.17, 1.0),
        heading("h4", 1.0, 1.33),
        heading("h5", 0.83, 1.67),
        heading("h6", 0.67, 2.33),
        with(block("ul", 1),
             [](ElementInfo& e) {
               e.display = D::list;
               e.indent = 40;
             }),
        with(block("ol", 1),
             [](ElementInfo& e) {
               e.display = D::list;
               e.indent = 40;
             }),
        with(block("li"), [](ElementInfo& e) { e.display = D::list_item; }),
        with(block("table"), [](ElementInfo& e) { e.display = D::table; }),
        of("thead", D::contents),
        of("tbody", D::contents),
        of("tfoot", D::contents),
        of("tr", D::row),
        of("td", D::cell),
        with(of("th", D::cell),
             [](ElementInfo& e) {
               e.bold = true;
               e.center = true;
             }),
        with(inline_el("b"), [](ElementInfo& e) { e.bold = true; }),
        with(inline_el("strong"), [](ElementInfo& e) { e.bold = true; }),
        with(inline_el("i"), [](ElementInfo& e) { e.italic = true; }),
        with(inline_el("em"), [](ElementInfo& e) { e.italic = true; }),
        with(inline_el("cite"), [](ElementInfo& e) { e.italic = true; }),
        with(inline_el("var"), [](ElementInfo& e) { e.italic = true; }),
        with(inline_el("dfn"), [](ElementInfo& e) { e.italic = true; }),
        with(inline_el("u"), [](ElementInfo& e) { e.underline = true; }),
        with(inline_el("ins"), [](ElementInfo& e) { e.underline = true; }),
        with(inline_el("s"), [](ElementInfo& e) { e.strike = true; }),
        with(inline_el("strike"), [](ElementInfo& e) { e.strike = true; }),
        with(inline_el("del"), [](ElementInfo& e) { e.strike = true; }),
        with(inline_el("code"), [](ElementInfo& e) { e.monospace = true; }),
        with(inline_el("kbd"), [](ElementInfo& e) { e.monospace = true; }),
        with(inline_el("samp"), [](ElementInfo& e) { e.monospace = true; }),
        with(inline_el("tt"), [](ElementInfo& e) { e.monospace = true; }),
        with(inline_el("small"), [](ElementInfo& e) { e.font_scale = 0.83; }),
        with(inline_el("big"), [](ElementInfo& e) { e.font_scale = 1.2; }),
        with(inline_el("sub"), [](ElementInfo& e) { e.font_scale = 0.83; }),
        with(inline_el("sup"), [](ElementInfo& e) { e.font_scale = 0.83; }),
        // Links are shown as links look, and never followed.
        with(inline_el("a"), [](ElementInfo& e) { e.underline = true; }),
        inline_el("span"),
        inline_el("font"),
        inline_el("mark"),
        inline_el("label"),
    };
    std::sort(t.begin(), t.end(), [](const ElementInfo& a, const ElementInfo& b) { return a.name < b.name; });
    return t;
  }();
  return elements;
}

const ElementInfo kUnknown = inline_el("");

bool is_named(const Node& n, std::string_view name) { return n.element && n.name == name; }

// Sizes 1 to 7 of the font element's size attribute, "+1" and "-2" counted from 3.
std::optional<double> legacy_font_size(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // Held to a small range before the relative sizes add 3: strtol saturates at LONG_MAX (32 bits on Windows).
  long value = std::clamp(std::strtol(text.c_str(), &end, 10), -100L, 100L);
  if (end == text.c_str()) return std::nullopt;
  if (text[0] == '+' || text[0] == '-') value += 3;
  static constexpr double kSizes[] = {10, 13, 16, 18, 24, 32, 48};
  return kSizes[std::clamp(value, 1L, 7L) - 1];
}

void apply_alignment(const std::string* value, Style& s) {
  if (!value) return;
  std::string v = *value;
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  if (v == "center" || v == "middle") s.align = Align::center;
  if (v == "right") s.align = Align::right;
  if (v == "left" || v == "justify") s.align = Align::left;
}

void set_background(const std::string* value, Style& s) {
  if (!value) return;
  ParsedColor c = parse_color(*value, true);
  if (c.is_colour) s.background = c.color;
}

Style compute_style(const Node& node, const Style& parent) {
  Style s = parent.inherited();
  const ElementInfo& e = *node.element;
  if (e.font_scale > 0) s.font_size = std::clamp(parent.font_size * e.font_scale, kMinFontSize, kMaxFontSize);
  s.bold = s.bold || e.bold;
  s.italic = s.italic || e.italic;
  s.underline = s.underline || e.underline;
  s.strike = s.strike || e.strike;
  s.preformatted = s.preformatted || e.preformatted;
  if (e.monospace) {
    s.monospace = true;
    s.family = FontFamily();
  }
  if (e.center) s.align = Align::center;
  if (e.name == "a") s.color = Color{0, 0, 0xEE};
  if (e.name == "mark") s.background = Color{0xFF, 0xFF, 0};
  // The presentational attributes first, so that a style attribute overrides them.
  if (e.name == "font") {
    if (const std::string* color = node.attribute("color")) {
      ParsedColor c = parse_color(*color, true);
      if (c.color) s.color = *c.color;
    }
    if (const std::string* size = node.attribute("size")) {
      if (auto px = legacy_font_size(*size)) s.font_size = *px;
    }
    if (const std::string* face = node.attribute("face")) {
      std::string first = face->substr(0, face->find(','));
      apply_declarations("font-family:" + first, parent.font_size, s);
    }
  }
  if (e.display != Display::inline_) apply_alignment(node.attribute("align"), s);
  set_background(node.attribute("bgcolor"), s);
  if (const std::string* text = node.attribute("text"); text && e.name == "body") {
    ParsedColor c = parse_color(*text, true);
    if (c.color) s.color = *c.color;
  }
  if (const std::string* declarations = node.attribute("style")) {
    apply_declarations(*declarations, parent.font_size, s);
  }
  return s;
}

class TreeBuilder {
 public:
  TreeBuilder() {
    Node root;
    root.element = &element_info("html");
    root.name = "html";
    doc_.nodes.push_back(std::move(root));
    open_.push_back(0);
  }

  // Takes each token's texts and attributes over rather than copying them; false once the tree is full.
  bool take(Token& t) {
    if (doc_.nodes.size() >= kMaxNodes) return false;
    switch (t.kind) {
      case Token::Kind::text:
        text(t.text);
        break;
      case Token::Kind::start_tag:
        start(t);
        break;
      case Token::Kind::end_tag:
        end(t.name);
        break;
    }
    return true;
  }

  Document finish() {
    style_tree();
    return std::move(doc_);
  }

 private:
  Node& top() { return doc_.nodes[open_.back()]; }

  bool in_head() const { return open_count("head") > 0; }

  // Content that cannot be in a head ends it, as an unclosed head would in a browser.
  void leave_head() { close_to(find_open("head", {})); }

  int open_count(std::string_view name) const {
    auto it = open_counts_.find(std::string(name));
    return it == open_counts_.end() ? 0 : it->second;
  }

  void push_open(std::size_t index) {
    open_.push_back(index);
    ++open_counts_[doc_.nodes[index].name];
  }

  void text(std::string& content) {
    if (in_head() && is_named(top(), "head")) {
      if (content.find_first_not_of(" \t\r\n\f") == std::string::npos) return;
      leave_head();
    }
    Node& parent = top();
    if (!parent.children.empty()) {
      Node& last = doc_.nodes[parent.children.back()];
      if (!last.element) {
        last.text += content;
        return;
      }
    }
    Node n;
    n.text = std::move(content);
    append(std::move(n));
  }

  std::size_t append(Node n) {
    std::size_t index = doc_.nodes.size();
    doc_.nodes.push_back(std::move(n));
    top().children.push_back(index);
    return index;
  }

  // Index in open_ of the innermost open element named `name`, looking no further out than the nearest
  // of `boundaries` (or the root); no value when there is none.
  std::optional<std::size_t> find_open(std::string_view name,
                                       std::initializer_list<std::string_view> boundaries) {
    if (open_count(name) == 0) return std::nullopt;
    for (std::size_t k = open_.size(); k-- > 1;) {
      const Node& n = doc_.nodes[open_[k]];
      if (is_named(n, name)) return k;
      for (std::string_view b : boundaries) {
        if (is_named(n, b)) return std::nullopt;
      }
    }
    return std::nullopt;
  }

  void close_to(std::optional<std::size_t> k) {
    if (!k) return;
    while (open_.size() > *k) {
      --open_counts_[doc_.nodes[open_.back()].name];
      open_.pop_back();
    }
  }

  void start(Token& t) {
    const ElementInfo& e = element_info(t.name);
    static constexpr std::string_view kHeadContent[] = {"title", "meta", "link", "base", "style", "script"};
    if (in_head() &&
        std::find(std::begin(kHeadContent), std::end(kHeadContent), t.name) == std::end(kHeadContent)) {
      leave_head();
    }
    // A head after the content began is ignored, as in browsers: it would hide the rest of the message.
    if (t.name == "head" && doc_.nodes.size() > 1) return;
    if (t.name == "html" || t.name == "body") {
      // One of each: the first one's attributes count, later tags are dropped.
      if (t.name == "html") {
        if (seen_html_) return;
        seen_html_ = true;
        doc_.nodes[0].attributes = std::move(t.attributes);
        return;
      }
    }
    if (t.name == "body") {
      if (seen_body_) return;
      seen_body_ = true;
    }
    if (e.closes_paragraph) close_to(find_open("p", {"table", "td", "th", "li", "blockquote", "div"}));
    if (t.name == "li") close_to(find_open("li", {"ul", "ol", "table"}));
    if (t.name == "dt" || t.name == "dd") {
      close_to(find_open("dt", {"dl", "table"}));
      close_to(find_open("dd", {"dl", "table"}));
    }
    if (e.display == Display::cell || e.display == Display::row) {
      close_to(find_open("td", {"tr", "table"}));
      close_to(find_open("th", {"tr", "table"}));
    }
    if (e.display == Display::row) close_to(find_open("tr", {"table"}));
    if (open_.size() >= kMaxDepth && !e.is_void) return;
    Node n;
    n.element = &e;
    n.name = t.name;
    n.attributes = std::move(t.attributes);
    std::size_t index = append(std::move(n));
    if (!e.is_void) push_open(index);
  }

  void end(const std::string& name) {
    if (name == "br") {
      // "</br>" is taken as a line break, as browsers do.
      Token br;
      br.kind = Token::Kind::start_tag;
      br.name = "br";
      start(br);
      return;
    }
    const ElementInfo& e = element_info(name);
    bool structural = e.display == Display::table || e.display == Display::row ||
                      e.display == Display::cell || e.display == Display::contents;
    auto k = structural ? find_open(name, {"table"}) : find_open(name, {"table", "td", "th"});
    if (name == "table") k = find_open(name, {});
    close_to(k);
  }

  void style_tree() {
    Style page;
    // Iterative, in document order: parents come before their children in `nodes`.
    std::vector<std::size_t> parent_of(doc_.nodes.size(), 0);
    for (std::size_t i = 0; i < doc_.nodes.size(); ++i) {
      for (std::size_t c : doc_.nodes[i].children) parent_of[c] = i;
    }
    doc_.nodes[0].style = compute_style(doc_.nodes[0], page);
    std::optional<Color> body_background;
    for (std::size_t i = 1; i < doc_.nodes.size(); ++i) {
      Node& n = doc_.nodes[i];
      const Style& parent = doc_.nodes[parent_of[i]].style;
      if (!n.element) {
        const ElementInfo& holder = *doc_.nodes[parent_of[i]].element;
        n.style = holder.display == Display::inline_ && parent_of[i] != 0 ? parent : parent.inherited();
        continue;
      }
      n.style = compute_style(n, parent);
      // A background set on a span shows behind the text of everything inside it.
      const Node& up = doc_.nodes[parent_of[i]];
      bool inline_in_inline = n.element->display == Display::inline_ && parent_of[i] != 0 && up.element &&
                              up.element->display == Display::inline_;
      if (!n.style.background && inline_in_inline) n.style.background = parent.background;
      if (is_named(n, "body") && !body_background) {
        body_background = n.style.background;
        // The body's background fills the whole window, not only the body's box.
        n.style.background.reset();
      }
    }
    if (body_background) {
      doc_.page_background = *body_background;
    } else if (doc_.nodes[0].style.background) {
      doc_.page_background = *doc_.nodes[0].style.background;
    }
    doc_.nodes[0].style.background.reset();
  }

  Document doc_;
  std::vector<std::size_t> open_;
  std::unordered_map<std::string, int> open_counts_;
  bool seen_html_ = false;
  bool seen_body_ = false;
};

}  // namespace

const ElementInfo& element_info(std::string_view name) {
  const auto& t = table();
  auto it = std::lower_bound(t.begin(), t.end(), name,
                             [](const ElementInfo& e, std::string_view n) { return e.name < n; });
  return it != t.end() && it->name == name ? *it : kUnknown;
}

const std::string* Node::attribute(std::string_view name) const {
  for (const Attribute& a : attributes) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

Document parse(std::string_view html) {
  TreeBuilder builder;
  bool full = false;
  bool all_attributes = tokenize(html, [&](Token& t) {
    if (builder.take(t)) return true;
    full = true;
    return false;
  });
  Document doc = builder.finish();
  if (full) {
    doc.cut = "it has more than " + std::to_string(kMaxNodes) + " elements and texts";
  } else if (!all_attributes) {
    doc.cut = "a tag has more than " + std::to_string(kMaxAttributes) + " attributes";
  }
  return doc;
}

}  // namespace quillane::html
