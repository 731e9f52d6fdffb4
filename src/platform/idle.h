#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace quillane {

// The user's last keyboard or mouse input, on the system's millisecond tick counter, which wraps to 0 about
// every 49.7 days. Safe to call from any thread.
class Idle {
 public:
  virtual ~Idle() = default;

  // The tick of the last input event of this process's user logon; no value when the system cannot tell.
  [[nodiscard]] virtual std::optional<std::uint32_t> last_input_tick() = 0;
  // The tick counter now.
  [[nodiscard]] virtual std::uint32_t tick_count() = 0;

  static std::unique_ptr<Idle> Create();
};

}  // namespace quillane
