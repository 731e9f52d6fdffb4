#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillane {

// Objects keep their members in insertion order, which is the order they are written in.
using Json = nlohmann::ordered_json;

// The system's one-line form, used for the local files and every outbound relay message:
//   {"name": value, "other": [1, 2]}
// ", " between members and elements, ": " after names, no line break; every character outside ASCII is a \u
// escape of a UTF-16 code unit (so the text is plain ASCII), and "/" stays unescaped.
[[nodiscard]] std::string dump_line(const Json& value);

// Parses any valid JSON text; no value when the text is not JSON.
[[nodiscard]] std::optional<Json> parse_json(const std::string& text);

}  // namespace quillane
