#pragma once

#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace quillane::testing {

// A clock that moves only when told to, or when someone sleeps on it. Sleeps are recorded, not slept.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(double now = 1'700'000'000.0) : now_(now) {}

  double now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Local time is taken as UTC so that tests can pick hours directly.
  LocalTime local_time() const override {
    std::lock_guard lock(mutex_);
    double day_seconds = std::fmod(now_, 86400.0);
    int s = static_cast<int>(day_seconds);
    LocalTime t;
    t.year = 2023;
    t.month = 11;
    t.day = 14;
    t.hour = s / 3600;
    t.minute = s / 60 % 60;
    t.second = s % 60;
    t.millisecond = static_cast<int>((day_seconds - s) * 1000);
    return t;
  }
  double monotonic() const override {
    std::lock_guard lock(mutex_);
    return monotonic_;
  }
  void sleep(double seconds) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(seconds);
      if (seconds > 0) {
        now_ += seconds;
        monotonic_ += seconds;
      }
    }
    if (on_sleep) on_sleep(seconds);
  }

  // Runs after each sleep, outside the clock's lock: a test changes the world between passes of a loop here,
  // or throws to leave a loop that never returns.
  std::function<void(double seconds)> on_sleep;

  void advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ += seconds;
    monotonic_ += seconds;
  }
  // Moves the wall clock only, as a user changing the system time does.
  void set_wall(double now) {
    std::lock_guard lock(mutex_);
    now_ = now;
  }
  std::vector<double> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  double now_;
  double monotonic_ = 1000.0;
  std::vector<double> sleeps_;
};

}  // namespace quillane::testing
