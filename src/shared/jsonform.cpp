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

}  // namespace quillane
