#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace quillane {

// The four slots of game controllers that Windows reports (XInput).
inline constexpr std::size_t kControllerSlots = 4;
// For each slot, the packet number of the connected controller's state, which changes whenever anything on
// the controller does (a button, a stick, a trigger); no value for a slot with no controller.
using ControllerPackets = std::array<std::optional<std::uint32_t>, kControllerSlots>;

// The user's last keyboard or mouse input, on the system's millisecond tick counter, which wraps to 0 about
// every 49.7 days, and the state of the game controllers, which that input does not count. Safe to call from
// any thread.
class Idle {
 public:
  virtual ~Idle() = default;

  // The tick of the last input event of this process's user logon; no value when the system cannot tell.
  [[nodiscard]] virtual std::optional<std::uint32_t> last_input_tick() = 0;
  // The tick counter now.
  [[nodiscard]] virtual std::uint32_t tick_count() = 0;
  // The controllers connected now; every slot empty on a PC without XInput.
  [[nodiscard]] virtual ControllerPackets controller_packets() = 0;

  static std::unique_ptr<Idle> Create();
};

}  // namespace quillane
