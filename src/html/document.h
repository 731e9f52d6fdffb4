#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "html/style.h"
#include "html/tokenizer.h"

namespace quillane::html {

// How an element takes part in the layout.
enum class Display {
  inline_,   // its content flows in the lines of its block
  contents,  // like inline_, but tables look through it (tbody, thead, tfoot)
  block,
  list,       // ul, ol: a block whose list items are numbered or bulleted
  list_item,  // li
  table,
  row,   // tr: one line of cells side by side
  cell,  // td, th
  none,  // never shown, nor anything in it
  line_break,
  rule,   // hr
  image,  // img: its alt text only, never fetched
};

// One element of the table below.
struct ElementInfo {
  std::string_view name;
  Display display = Display::inline_;
  bool is_void = false;  // has no content and no end tag
  bool closes_paragraph = false;
  double font_scale = 0;  // times the parent's size; 0 leaves it
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool monospace = false;
  bool preformatted = false;
  bool center = false;
  double margin_em = 0;  // above and below, in the element's own font size
  int indent = 0;        // pixels, from the left (and from the right for blockquote)
  bool indent_right = false;
};

// The element named `name` (lower case); unknown names get the inline element that shows its content.
[[nodiscard]] const ElementInfo& element_info(std::string_view name);

// One node of the tree: an element, or a run of text (element == nullptr).
struct Node {
  const ElementInfo* element = nullptr;
  std::string name;  // the tag's name, also for elements the table does not know
  std::string text;
  std::vector<Attribute> attributes;
  std::vector<std::size_t> children;  // indices into Document::nodes
  Style style;                        // computed, with the element's own background
  [[nodiscard]] const std::string* attribute(std::string_view name) const;
};

// A parsed message: nodes[0] is the root, which holds everything; every style is computed.
struct Document {
  std::vector<Node> nodes;
  Color page_background{255, 255, 255};
  // Empty, or why the text was cut short (a bound of the tokenizer was reached), for the view's one line.
  std::string cut;
};

// Elements nested deeper than this are taken as text of their parent, so hostile input cannot exhaust the
// stack of the layout.
inline constexpr std::size_t kMaxDepth = 200;
// A tree holds at most this many nodes; what comes after is not shown. A real message has a few hundred.
inline constexpr std::size_t kMaxNodes = 30'000;

// Builds the tree as browsers recover it: implied end tags for p, li, td and tr, an end tag with no open
// element ignored, head content hidden, misnested inline tags closed at the first end tag that matches.
[[nodiscard]] Document parse(std::string_view html);

}  // namespace quillane::html
