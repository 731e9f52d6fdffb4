#pragma once

#include <cstdint>

#include "shared/jsonform.h"

namespace quillane::bench {

// A recording as the recorder would make it of `seconds` of use: the pointer reported at 125 Hz with a
// little jitter, a click every 2 s and a typed key every 0.25 s, every interval relative to the one before.
// Returns the event list; `length` gets the sum of the intervals.
inline Json recorded_macro(double seconds, double& length) {
  Json events = Json::array();
  std::uint32_t seed = 12345;
  auto jitter = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);  // 0..1
  };
  length = 0;
  double next_click = 2.0, next_key = 0.25;
  int x = 100, y = 100;
  auto add = [&](Json event, double interval) {
    event["timestamp"] = interval;
    length += interval;
    events.push_back(std::move(event));
  };
  while (length < seconds) {
    double interval = 0.008 * (0.75 + 0.5 * jitter());
    x = 100 + (x + 3) % 400;
    y = 100 + (y + 2) % 300;
    add(Json{{"type", "cursorMove"}, {"x", x}, {"y", y}}, interval);
    if (length >= next_click) {
      add(Json{{"type", "leftClickEvent"}, {"x", x}, {"y", y}}, 0.05);
      events.back()["pressed"] = true;
      add(Json{{"type", "leftClickEvent"}, {"x", x}, {"y", y}}, 0.08);
      events.back()["pressed"] = false;
      next_click += 2.0;
    }
    if (length >= next_key) {
      add(Json{{"type", "keyboardEvent"}, {"key", "e"}}, 0.03);
      events.back()["pressed"] = true;
      add(Json{{"type", "keyboardEvent"}, {"key", "e"}}, 0.06);
      events.back()["pressed"] = false;
      next_key += 0.25;
    }
  }
  return Json{{"events", std::move(events)}};
}

}  // namespace quillane::bench
