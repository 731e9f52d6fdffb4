#include "shared/thresholds.h"

#include <string_view>

namespace quillane {

int get_threshold(const std::string& setting) {
  static constexpr struct {
    std::string_view text;
    int seconds;
  } kThresholds[] = {
      {"Never", 0},         {"5 Minutes", 300},   {"10 Minutes", 600},  {"15 Minutes", 900},
      {"20 Minutes", 1200}, {"25 Minutes", 1500}, {"30 Minutes", 1800},
  };
  for (const auto& t : kThresholds) {
    if (t.text == setting) return t.seconds;
  }
  return 0;
}

}  // namespace quillane
