#pragma once

#include <memory>

namespace quillane {

// Broken-down local wall time, for rules that depend on the hour of the day.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Time as the programs see it. Timestamps of the state record are wall-clock seconds (fractional) since
// 1970-01-01 UTC, so a clock set back by the user shows up in the differences, as it does on a real PC.
// Implementations are safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;

  [[nodiscard]] virtual double now() const = 0;
  [[nodiscard]] virtual LocalTime local_time() const = 0;
  // Seconds from an arbitrary origin; never goes back.
  [[nodiscard]] virtual double monotonic() const = 0;
  virtual void sleep(double seconds) = 0;

  static std::unique_ptr<Clock> Create();
};

}  // namespace quillane
