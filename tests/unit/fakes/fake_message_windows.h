#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/message_window.h"

namespace quillane::testing {

// Records each window asked for and returns at once, as if it had been closed.
class FakeMessageWindows final : public MessageWindows {
 public:
  struct Shown {
    std::string title;
    std::string body;
  };

  void show_notification(const std::string& title, const std::string& body, std::atomic<bool>&) override {
    std::lock_guard lock(mutex_);
    shown_.push_back({title, body});
    if (fail) throw std::runtime_error("no window");
  }

  // Makes every window fail by an exception after it is recorded.
  bool fail = false;

  [[nodiscard]] std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
};

}  // namespace quillane::testing
