#pragma once

#include <string_view>

namespace quillane {

// True when `text` begins with `lower_prefix` in any letter case (ASCII); the prefix is given in lower case.
[[nodiscard]] bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix);

// The upper-case hexadecimal digits in order of value, for percent-encoding.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of one hexadecimal digit in either letter case, or -1 for any other character.
[[nodiscard]] int hex_digit_value(char c);

}  // namespace quillane
