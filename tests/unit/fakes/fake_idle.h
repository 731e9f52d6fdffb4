#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/idle.h"

namespace quillane::testing {

// A tick counter, a last-input tick and controllers that a test sets; `known` false makes the last-input
// query fail.
class FakeIdle final : public Idle {
 public:
  std::optional<std::uint32_t> last_input_tick() override {
    if (!known) return std::nullopt;
    return last_input.load();
  }
  std::uint32_t tick_count() override { return now.load(); }
  ControllerStates controller_states() override {
    std::lock_guard lock(mutex_);
    ++controller_polls;
    return controllers;
  }
  void set_controller(std::size_t slot, std::optional<GamepadState> state) {
    std::lock_guard lock(mutex_);
    controllers[slot] = state;
  }
  // A controller at rest whose state moved to packet number `packet`.
  void set_controller(std::size_t slot, std::uint32_t packet) { set_controller(slot, GamepadState{packet}); }

  // Input `seconds` ago (to the millisecond), on a counter that stands at `now`.
  void idle_for(double seconds) { last_input = now - static_cast<std::uint32_t>(seconds * 1000.0 + 0.5); }

  std::atomic<std::uint32_t> now{5'000'000};
  std::atomic<std::uint32_t> last_input{5'000'000};
  std::atomic<bool> known{true};
  int controller_polls = 0;

 private:
  std::mutex mutex_;
  ControllerStates controllers;
};

}  // namespace quillane::testing
