#pragma once

#include <cstddef>
#include <string_view>

namespace quillane {

// True when `text` begins with `lower_prefix` in any letter case (ASCII); the prefix is given in lower case.
[[nodiscard]] bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix);

// The upper-case hexadecimal digits in order of value, for percent-encoding.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of one hexadecimal digit in either letter case, or -1 for any other character.
[[nodiscard]] int hex_digit_value(char c);

// The longest start of `utf8` made of whole characters that takes at most `units` UTF-16 units (a character
// past the basic plane takes two), as Windows counts the length of a name or a window text. A byte that
// starts no character counts as one, as the conversion to UTF-16 makes it one replacement character.
[[nodiscard]] std::string_view utf16_prefix(std::string_view utf8, std::size_t units);

}  // namespace quillane
