#include "shared/jsonform.h"

#include <gtest/gtest.h>

namespace quillane {
namespace {

struct DumpCase {
  const char* name;
  Json value;
  const char* expected;
};

TEST(DumpLine, WritesTheOneLineForm) {
  const DumpCase cases[] = {
      {"empty object", Json::object(), "{}"},
      {"members in insertion order", Json{{"b", 1}, {"a", 2}}, R"({"b": 1, "a": 2})"},
      {"nested object and array", Json{{"o", {{"x", Json::array({1, "two", nullptr})}}}, {"t", true}},
       R"({"o": {"x": [1, "two", null]}, "t": true})"},
      {"empty array", Json::array(), "[]"},
      {"negative and fraction", Json{{"n", -5}, {"f", 0.5}}, R"({"n": -5, "f": 0.5})"},
      {"slash unescaped", Json("https://relay.example/ws"), R"("https://relay.example/ws")"},
      {"quotes, backslash, controls", Json("a\"b\\c\n\t\x01"), R"("a\"b\\c\n\t\u0001")"},
      {"latin letter as one escape", Json("Zo\xC3\xAB"), R"("Zo\u00eb")"},
      {"beyond U+FFFF as a surrogate pair", Json("\xF0\x9F\x98\x80"), R"("\ud83d\ude00")"},
      {"non-ASCII member name", Json{{"caf\xC3\xA9", ""}}, R"({"caf\u00e9": ""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_line(c.value), c.expected) << c.name;
  }
}

TEST(DumpLine, InvalidUtf8BecomesReplacementCharacterInsteadOfFailing) {
  EXPECT_EQ(dump_line(Json("a\xFF")), R"("a\ufffd")");
}

TEST(ParseJson, AcceptsAnyLayoutAndRefusesNonJson) {
  auto parsed = parse_json("{\r\n    \"a\" :\t[1 ,2]\r\n}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["a"], Json::array({1, 2}));
  for (const char* bad : {"", "{", "not json", "{\"a\": 1} trailing"}) {
    EXPECT_FALSE(parse_json(bad)) << bad;
  }
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseOutsideJson, RefusesNestingBeyondTheLimitBeforeParsing) {
  const struct {
    const char* name;
    std::string text;
    const char* problem;  // empty: parsed
  } cases[] = {
      {"arrays at the limit", nested(32), ""},
      {"arrays one level deeper", nested(33), "is JSON nested deeper than 32 levels"},
      {"objects and arrays mixed", R"({"a": [{"b": )" + nested(30) + "}]}",
       "is JSON nested deeper than 32 levels"},
      {"siblings do not add up", "[" + nested(31) + ", " + nested(31) + "]", ""},
      {"a million deep, never closed", std::string(1000000, '['), "is JSON nested deeper than 32 levels"},
      {"brackets inside texts", R"(["[[[[", "\"{{{{", ")" + std::string(100, '{') + R"("])", ""},
      // An escaped backslash ends before the quote, so the text ends there and the brackets after it count.
      {"escaped backslash before the closing quote", R"(["\\", )" + nested(40) + "]",
       "is JSON nested deeper than 32 levels"},
      {"not JSON", "{\"a\": ", "is not JSON"},
      {"closing brackets first", "]]]" + nested(3), "is not JSON"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_outside_json(c.text);
    EXPECT_EQ(parsed.problem, c.problem) << c.name;
    EXPECT_EQ(parsed.value.has_value(), *c.problem == '\0') << c.name;
    if (parsed) {
      EXPECT_EQ(*parsed.value, Json::parse(c.text)) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillane
