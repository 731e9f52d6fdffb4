#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillane::html {

// The first step of showing an operator's message: HTML text cut into tags and text, as tolerant as a
// browser. Nothing here ever runs or fetches anything; the content of script and style elements is dropped
// here already, so no later step can show it.

struct Attribute {
  std::string name;   // lower case
  std::string value;  // character references decoded
};

struct Token {
  enum class Kind { text, start_tag, end_tag };
  Kind kind = Kind::text;
  std::string name;  // tags: lower-case ASCII name
  std::string text;  // text: decoded, valid UTF-8
  std::vector<Attribute> attributes;
  bool self_closing = false;

  [[nodiscard]] const std::string* attribute(std::string_view wanted) const;
};

// A hostile tag's attributes past this many are read past, not kept; no real message comes near it.
inline constexpr std::size_t kMaxAttributes = 256;

// Takes each token as it is made (its strings may be moved from); false stops the tokenizer.
using TokenSink = std::function<bool(Token&)>;

// Any bytes in: invalid UTF-8 becomes U+FFFD first. Comments, doctypes and processing instructions vanish;
// a tag cut off by the end of the text is dropped; a "<" that starts no tag is text. The first of duplicate
// attributes counts. Tokens go to `sink` one at a time, so nothing holds them all; false when a tag had more
// than kMaxAttributes.
[[nodiscard]] bool tokenize(std::string_view html, const TokenSink& sink);
// Every token of `html` at once.
[[nodiscard]] std::vector<Token> tokenize(std::string_view html);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string valid_utf8(std::string_view text);

// Named ("&amp;") and numeric ("&#233;", "&#x20AC;") character references decoded as browsers do; an unknown
// name stays as it was written. In attribute values, a name without its ";" followed by a letter, digit or
// "=" stays too (it is most likely part of a URL's query).
[[nodiscard]] std::string decode_references(std::string_view text, bool in_attribute);

// Appends the UTF-8 form of `code_point` (U+FFFD for a value that is not a scalar value).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quillane::html
