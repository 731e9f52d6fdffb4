#include "service/inactivity.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "shared/diag.h"
#include "shared/jsonform.h"
#include "shared/thresholds.h"

namespace quillane {

namespace {

std::int64_t squared(std::int64_t x, std::int64_t y) { return x * x + y * y; }

// A stick is read on both axes together: XInput's dead zone is a circle around the rest position.
bool stick_used(int x0, int y0, int x1, int y1, std::int64_t dead_zone) {
  const std::int64_t limit = dead_zone * dead_zone;
  return squared(x1, y1) > limit || squared(std::int64_t{x1} - x0, std::int64_t{y1} - y0) > limit;
}

}  // namespace

bool gamepad_used(const GamepadState& before, const GamepadState& now) {
  if (now.buttons != before.buttons) return true;
  if (now.packet == before.packet) return false;
  return now.left_trigger > kTriggerThreshold || now.right_trigger > kTriggerThreshold ||
         stick_used(before.left_x, before.left_y, now.left_x, now.left_y, kLeftThumbDeadZone) ||
         stick_used(before.right_x, before.right_y, now.right_x, now.right_y, kRightThumbDeadZone);
}

std::optional<std::uint32_t> ControllerActivity::poll(Idle& idle) {
  ControllerStates now = idle.controller_states();
  if (polled_) {
    for (std::size_t slot = 0; slot < now.size(); ++slot) {
      // A controller that went away is no activity: its battery may have run out.
      if (!now[slot]) continue;
      if (!last_[slot] || gamepad_used(*last_[slot], *now[slot])) last_activity_ = idle.tick_count();
    }
  }
  polled_ = true;
  last_ = now;
  return last_activity_;
}

double get_idle_duration(Idle& idle, ControllerActivity& controllers) {
  std::optional<std::uint32_t> last = idle.last_input_tick();
  std::optional<std::uint32_t> played = controllers.poll(idle);
  if (!last) return 0.0;
  const std::uint32_t now = idle.tick_count();
  // Unsigned 32-bit differences: after the counter wraps to 0, now - last still gives the right milliseconds,
  // and the later of the two events is the one with the smaller difference.
  std::uint32_t elapsed = static_cast<std::uint32_t>(now - *last);
  if (played) elapsed = std::min(elapsed, static_cast<std::uint32_t>(now - *played));
  return elapsed / 1000.0;
}

void monitor_inactivity_pass(int threshold, Idle& idle, ControllerActivity& controllers,
                             std::atomic<bool>& showshutdown) {
  if (get_idle_duration(idle, controllers) > threshold) showshutdown = true;
}

void monitor_inactivity(ServiceContext& ctx) {
  const int threshold = get_threshold(ctx.gv.automaticshutdown.get());
  if (threshold == 0) {
    diag("The idle shutdown is off: automatic shutdown is " +
         dump_line(Json(ctx.gv.automaticshutdown.get())));
    return;
  }
  ControllerActivity controllers;
  for (;;) {
    monitor_inactivity_pass(threshold, ctx.pf.idle, controllers, ctx.showshutdown);
    ctx.pf.clock.sleep(kInactivityMonitorPause);
  }
}

bool showshutdowntimer_pass(ServiceContext& ctx, ShutdownTimer& timer) {
  if (!ctx.showshutdown || ctx.gv.isshutdowntimershowing) return true;
  ctx.gv.isshutdowntimershowing = true;
  if (!ctx.run_shutdown_timer(timer)) return false;
  ctx.showshutdown = false;
  return true;
}

void showshutdowntimer(ServiceContext& ctx) {
  auto timer = std::make_shared<ShutdownTimer>(ctx.gv.isshutdowntimershowing, ctx.pf.clock, ctx.pf.shell,
                                               ctx.start_thread);
  while (showshutdowntimer_pass(ctx, *timer)) ctx.pf.clock.sleep(kCountdownWatcherPause);
  diag("The shutdown countdown watcher stops: the countdown window could not be opened");
}

}  // namespace quillane
