#include "shared/jsonform.h"

namespace quillane {
namespace {

void write(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        write(Json(name), out);
        out += ": ";
        write(member, out);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        write(element, out);
      }
      out += ']';
      break;
    }
    default:
      // Scalars: the library's escaping already matches the form (lower-case \u escapes, surrogate pairs
      // beyond U+FFFF, "/" left alone). Text that is not valid UTF-8 gets U+FFFD rather than ending the
      // caller's action.
      out += value.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
      break;
  }
}

// True when arrays and objects nest deeper than `limit` anywhere in the text. Brackets inside strings do not
// count; a text that is not JSON may give any answer, since the parser refuses it anyway.
bool nested_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string dump_line(const Json& value) {
  std::string out;
  write(value, out);
  return out;
}

std::optional<Json> parse_json(const std::string& text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

OutsideJson parse_outside_json(std::string_view text) {
  if (nested_deeper_than(text, kOutsideJsonMaxDepth)) {
    return {std::nullopt, "is JSON nested deeper than " + std::to_string(kOutsideJsonMaxDepth) + " levels"};
  }
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return {std::nullopt, "is not JSON"};
  return {std::move(value), std::string()};
}

}  // namespace quillane
