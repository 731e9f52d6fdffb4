#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace quillane {

// The four slots of game controllers that Windows reports (XInput).
inline constexpr std::size_t kControllerSlots = 4;

// One controller's state as XInput reads it. `packet` changes whenever anything on the controller does, a
// worn stick's drift with no hand on it included, so it alone does not say that somebody plays.
struct GamepadState {
  std::uint32_t packet = 0;
  std::uint16_t buttons = 0;  // a bit per button, set while it is down
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;  // 0 released to 255 fully pressed
  std::int16_t left_x = 0;
  std::int16_t left_y = 0;
  std::int16_t right_x = 0;
  std::int16_t right_y = 0;  // sticks, -32768 to 32767 on each axis, 0 at rest
  bool operator==(const GamepadState&) const = default;
};

// What a controller must do to count as a hand on it, as XInput's own guidance sets them: a trigger pressed
// past its threshold, a stick out of the dead zone (a circle) around its rest position.
inline constexpr int kTriggerThreshold = 30;      // XINPUT_GAMEPAD_TRIGGER_THRESHOLD
inline constexpr int kLeftThumbDeadZone = 7849;   // XINPUT_GAMEPAD_LEFT_THUMB_DEADZONE
inline constexpr int kRightThumbDeadZone = 8689;  // XINPUT_GAMEPAD_RIGHT_THUMB_DEADZONE

// For each slot the connected controller's state; no value for a slot with no controller.
using ControllerStates = std::array<std::optional<GamepadState>, kControllerSlots>;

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
  [[nodiscard]] virtual ControllerStates controller_states() = 0;

  static std::unique_ptr<Idle> Create();
};

}  // namespace quillane
