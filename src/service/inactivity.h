#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/idle.h"
#include "service/service_context.h"
#include "service/shutdowntimer.h"

namespace quillane {

// The idle shutdown's two workers. The monitor asks for a countdown once nobody has touched the PC for longer
// than the configured time; the watcher opens the countdown window when asked and stays in it until it
// closes. Renewed input does not call off a countdown already asked for, and only Cancel closes the window.

inline constexpr double kInactivityMonitorPause = 5.0;
inline constexpr double kCountdownWatcherPause = 5.0;

// Whether a controller read as `before` at one test and as `now` at the next was used in between. A worn
// stick drifts inside its dead zone with nobody touching it and moves the packet number all day, so the
// packet alone is no proof: it counts when a button changed, or when the state moved (a new packet) and a
// trigger is pressed past its threshold, a stick stands out of its dead zone, or a stick travelled farther
// than its dead zone's radius (a flick, wherever it went).
[[nodiscard]] bool gamepad_used(const GamepadState& before, const GamepadState& now);

// The last time somebody used a game controller, which the system's last-input tick leaves out: a customer
// racing with a gamepad touches neither keyboard nor mouse for the whole game. Each poll compares every
// slot's state with the previous poll's (gamepad_used); a use, or a controller that comes, is activity at
// the tick of that poll. The first poll only learns what is there. Used by the monitor's thread alone.
class ControllerActivity {
 public:
  // Polls the controllers; the tick of the last activity seen so far, if any.
  [[nodiscard]] std::optional<std::uint32_t> poll(Idle& idle);

 private:
  bool polled_ = false;
  ControllerStates last_{};
  std::optional<std::uint32_t> last_activity_;
};

// Seconds since the last keyboard or mouse input of this user logon, or since the last activity on a game
// controller when that is later, to the millisecond; 0 when the system cannot tell the last input. Right
// across the wrap of the 32-bit millisecond tick counter.
[[nodiscard]] double get_idle_duration(Idle& idle, ControllerActivity& controllers);

// One test of the monitor: sets `showshutdown` when the idle time is more than `threshold` seconds.
void monitor_inactivity_pass(int threshold, Idle& idle, ControllerActivity& controllers,
                             std::atomic<bool>& showshutdown);
// The monitor thread's body. The threshold comes from `automaticshutdown` once, as the service loaded it;
// with 0 ("Never", or a setting it does not know) the monitor ends at once, with one line saying so.
// Otherwise a test every 5 seconds, the first at once, each also polling the controllers; never ends.
void monitor_inactivity(ServiceContext& ctx);

// One pass of the watcher, without its pause: when a countdown is wanted and no countdown window is open,
// marks the window open, runs it until it closes (ctx.run_shutdown_timer), then clears the request. false
// when the window could not be opened: the watcher ends then, with the window still marked open, so no
// countdown happens again in this process.
[[nodiscard]] bool showshutdowntimer_pass(ServiceContext& ctx, ShutdownTimer& timer);
// The watcher thread's body: a pass every 5 seconds until one fails.
void showshutdowntimer(ServiceContext& ctx);

}  // namespace quillane
