#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillane {

// Objects keep their members in insertion order, which is the order they are written in.
using Json = nlohmann::ordered_json;

// The system's one-line form, used for the local files and every outbound relay message:
//   {"name": value, "other": [1, 2]}
// ", " between members and elements, ": " after names, no line break; every character outside ASCII is a \u
// escape of a UTF-16 code unit (so the text is plain ASCII), and "/" stays unescaped.
[[nodiscard]] std::string dump_line(const Json& value);

// Parses any valid JSON text; no value when the text is not JSON. For the program's own texts only: JSON that
// comes from outside goes through parse_outside_json.
[[nodiscard]] std::optional<Json> parse_json(const std::string& text);

// The deepest nesting of arrays and objects taken from outside. No peer or file of the system nests more than
// a few levels; the limit only has to keep the recursion of every copy, comparison and dump of the value far
// from the end of a thread's stack.
inline constexpr int kOutsideJsonMaxDepth = 32;

struct OutsideJson {
  std::optional<Json> value;
  // With no value, why the text was refused, to finish the caller's one diagnostic line: "is not JSON" or
  // "is JSON nested deeper than 32 levels".
  std::string problem;

  explicit operator bool() const { return value.has_value(); }
};

// Parses JSON that came from outside the program: a relay message, a web-service reply, the decrypted relay
// list, a file that an operator or another program may have changed. The nesting is measured on the text
// before the parser sees it: a value nested thousands deep ends the process on a stack overflow as soon as it
// is copied, compared or written, and no catch can stop that. Never throws.
[[nodiscard]] OutsideJson parse_outside_json(std::string_view text);

}  // namespace quillane
