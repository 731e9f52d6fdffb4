#pragma once

#include <string_view>

#include "html/layout.h"

namespace quillane::testing {

// Every character as wide as half the font size (bold one pixel more), ascent 4/5 and descent 1/5 of it:
// simple enough that a test can work out every position by hand.
class FakeFontMetrics final : public html::FontMetrics {
 public:
  int text_width(const html::FontSpec& font, std::string_view utf8) override {
    ++calls;
    int characters = 0;
    for (char c : utf8) {
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    }
    return characters * char_width(font);
  }
  html::LineMetrics line_metrics(const html::FontSpec& font) override {
    return {font.size * 4 / 5, font.size - font.size * 4 / 5};
  }
  static int char_width(const html::FontSpec& font) { return font.size / 2 + (font.bold ? 1 : 0); }

  int calls = 0;
};

}  // namespace quillane::testing
