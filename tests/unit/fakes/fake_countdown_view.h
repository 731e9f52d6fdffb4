#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "service/shutdowntimer.h"

namespace quillane::testing {

// Records what the countdown hands to its window. `gone` makes every post fail, as after the window has been
// destroyed; destroy() sets it.
class FakeCountdownView final : public CountdownView {
 public:
  bool post_progress(double value) override {
    std::lock_guard lock(mutex_);
    if (gone) return false;
    progress.push_back(value);
    return true;
  }
  bool post_label(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (gone) return false;
    labels.push_back(text);
    return true;
  }
  void set_progress_maximum(int value) override { maximum = value; }
  void destroy() override {
    std::lock_guard lock(mutex_);
    ++destroyed;
    gone = true;
  }

  std::vector<double> progress;
  std::vector<std::string> labels;
  int maximum = 0;
  int destroyed = 0;
  bool gone = false;

 private:
  std::mutex mutex_;
};

}  // namespace quillane::testing
