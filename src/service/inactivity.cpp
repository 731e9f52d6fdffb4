#include "service/inactivity.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "shared/diag.h"
#include "shared/jsonform.h"
#include "shared/thresholds.h"

namespace quillane {

double get_idle_duration(Idle& idle) {
  std::optional<std::uint32_t> last = idle.last_input_tick();
  if (!last) return 0.0;
  // Unsigned 32-bit difference: after the counter wraps to 0, now - last still gives the right milliseconds.
  std::uint32_t elapsed = static_cast<std::uint32_t>(idle.tick_count() - *last);
  return elapsed / 1000.0;
}

void monitor_inactivity_pass(int threshold, Idle& idle, std::atomic<bool>& showshutdown) {
  if (get_idle_duration(idle) > threshold) showshutdown = true;
}

void monitor_inactivity(ServiceContext& ctx) {
  const int threshold = get_threshold(ctx.gv.automaticshutdown.get());
  if (threshold == 0) {
    diag("The idle shutdown is off: automatic shutdown is " +
         dump_line(Json(ctx.gv.automaticshutdown.get())));
    return;
  }
  for (;;) {
    monitor_inactivity_pass(threshold, ctx.pf.idle, ctx.showshutdown);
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
