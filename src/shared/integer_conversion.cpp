#include "shared/integer_conversion.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace quillane {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<std::int64_t> from_text(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude unsigned so that the most negative value still fits.
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t max_positive = static_cast<std::uint64_t>(INT64_MAX);
  if (!negative) {
    if (magnitude > max_positive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max_positive + 1) return std::nullopt;
  return magnitude == max_positive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> from_fraction(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  double whole = std::trunc(value);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

}  // namespace

std::optional<std::int64_t> to_integer(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(v);
    }
    case Json::value_t::number_float:
      return from_fraction(value.get<double>());
    case Json::value_t::string:
      return from_text(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> to_integer(const SettingValue& value) { return to_integer(to_json(value)); }

}  // namespace quillane
