#include "shared/text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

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

TEST(Utf16Prefix, KeepsWholeCharactersWithinTheUnits) {
  struct Case {
    std::string text;
    std::size_t units;
    std::string kept;
  };
  const std::string e_acute = "\xC3\xA9";
  const std::string clef = "\xF0\x9D\x84\x9E";  // past the basic plane: two units
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"", 3, ""},
      {"abc", 0, ""},
      {"a" + e_acute + "b", 2, "a" + e_acute},
      {"a" + clef, 2, "a"},
      {"a" + clef, 3, "a" + clef},
      {"ab\xC3", 3, "ab"},           // a character cut short by the end of the text is left out
      {"\x80\x80x", 2, "\x80\x80"},  // stray continuation bytes count one each
      {"\xFF\xFEx", 2, "\xFF\xFE"},  // and so do bytes that start no character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_prefix(c.text, c.units), c.kept) << c.text << " in " << c.units;
  }
}

}  // namespace
}  // namespace quillane
