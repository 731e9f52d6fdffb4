#pragma once

#include <mutex>
#include <utility>

namespace quillane {

// A value that one thread writes while others read it: every read returns a whole copy, never a torn value.
// For numbers and flags the state record uses std::atomic instead.
template <typename T>
class Synced {
 public:
  Synced() = default;
  explicit Synced(T value) : value_(std::move(value)) {}
  Synced(const Synced&) = delete;
  Synced& operator=(const Synced&) = delete;

  [[nodiscard]] T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `f` on the value under the lock, for a read-modify-write that must not lose another writer's change.
  template <typename F>
  auto update(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace quillane
