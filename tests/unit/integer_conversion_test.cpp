#include "shared/integer_conversion.h"

#include <gtest/gtest.h>

namespace quillane {
namespace {

TEST(IntegerConversion, ConvertsNumbersAndDecimalTexts) {
  const struct {
    Json value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {Json(12), 12},
      {Json(-3), -3},
      {Json(8.9), 8},
      {Json(-8.9), -8},
      {Json(0.2), 0},
      {Json("12"), 12},
      {Json("  +7 \t"), 7},
      {Json("-40"), -40},
      {Json("9223372036854775807"), INT64_MAX},
      {Json("-9223372036854775808"), INT64_MIN},
      {Json("9223372036854775808"), std::nullopt},
      {Json(18446744073709551615u), std::nullopt},
      {Json(1e300), std::nullopt},
      {Json(""), std::nullopt},
      {Json("  "), std::nullopt},
      {Json("+"), std::nullopt},
      {Json("12.5"), std::nullopt},
      {Json("1 2"), std::nullopt},
      {Json("0x10"), std::nullopt},
      {Json("twelve"), std::nullopt},
      {Json(true), std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json::array({1}), std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_integer(c.value), c.expected) << c.value.dump();
  }
}

TEST(IntegerConversion, ConvertsEverySettingValueKind) {
  EXPECT_EQ(to_integer(SettingValue{std::int64_t{4}}), 4);
  EXPECT_EQ(to_integer(SettingValue{50.5}), 50);
  EXPECT_EQ(to_integer(SettingValue{std::string("80")}), 80);
  EXPECT_EQ(to_integer(SettingValue{std::string("loud")}), std::nullopt);
}

}  // namespace
}  // namespace quillane
