#include "shared/text.h"

#include <cctype>

namespace quillane {

bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(lower_prefix[i])) {
      return false;
    }
  }
  return true;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view utf16_prefix(std::string_view utf8, std::size_t units) {
  std::size_t end = 0;
  std::size_t used = 0;
  while (end < utf8.size()) {
    auto lead = static_cast<unsigned char>(utf8[end]);
    std::size_t length = lead < 0xC0 || lead >= 0xF8 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::size_t takes = length == 4 ? 2 : 1;
    if (used + takes > units || end + length > utf8.size()) break;
    used += takes;
    end += length;
  }
  return utf8.substr(0, end);
}

}  // namespace quillane
