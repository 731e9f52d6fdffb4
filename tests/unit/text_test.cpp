#include "shared/text.h"

#include <gtest/gtest.h>

#include <cctype>

namespace quillane {
namespace {

TEST(StartsWithIgnoringCase, MatchesThePrefixInAnyLetterCase) {
  struct Case {
    const char* text;
    const char* prefix;
    bool expected;
  };
  const Case cases[] = {
      {"wss://relay", "wss://", true}, {"WsS://relay", "wss://", true}, {"HTTPS://", "https://", true},
      {"ws://relay", "wss://", false}, {"wss:", "wss://", false},       {"", "", true},
      {"xwss://", "wss://", false},    {"\xC3\xA9", "\xC3\xA9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(starts_with_ignoring_case(c.text, c.prefix), c.expected) << c.text << " / " << c.prefix;
  }
}

TEST(HexDigits, TableAndValuesAgreeInBothLetterCases) {
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(hex_digit_value(kHexDigits[v]), v);
    EXPECT_EQ(hex_digit_value(static_cast<char>(std::tolower(kHexDigits[v]))), v);
  }
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xFF'})
    EXPECT_EQ(hex_digit_value(c), -1) << int(c);
}

}  // namespace
}  // namespace quillane
