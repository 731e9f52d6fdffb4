#include "service/shutdowntimer.h"

#include <exception>
#include <utility>

#include "shared/diag.h"

namespace quillane {

std::string countdown_label(int seconds) {
  return "Shutting down in: " + std::to_string(seconds) + " seconds";
}

ShutdownTimer::ShutdownTimer(std::atomic<bool>& isshutdowntimershowing, Clock& clock, Shell& shell,
                             ThreadStarter start_thread)
    : isshutdowntimershowing_(isshutdowntimershowing),
      clock_(clock),
      shell_(shell),
      start_thread_(std::move(start_thread)) {}

void ShutdownTimer::start_countdown(const std::shared_ptr<CountdownView>& view) {
  shutdown_cancelled_ = false;
  view->set_progress_maximum(100);
  try {
    start_thread_("countdown_timer",
                  [self = shared_from_this(), view] { self->countdown_timer(kCountdownSeconds, view); });
  } catch (const std::exception& e) {
    // This runs inside the window's event loop, which no exception may leave. Without its worker the window
    // counts nothing down and turns nothing off; Cancel still closes it.
    diag(std::string("The shutdown countdown does not run: ") + e.what());
  }
}

void ShutdownTimer::countdown_timer(int seconds, const std::shared_ptr<CountdownView>& view) {
  for (int i = seconds; i >= 0; --i) {
    if (shutdown_cancelled_) return;
    if (!view->post_progress(static_cast<double>(i) / seconds * 100.0)) return;
    if (!view->post_label(countdown_label(i))) return;
    clock_.sleep(kCountdownStep);
  }
  // Cancel during the last second, while the window shows 0 seconds, still prevents the shutdown.
  if (shutdown_cancelled_) return;
  (void)shell_.run_command(kCountdownShutdownCommand);
}

void ShutdownTimer::cancel_shutdown(CountdownView& view) {
  shutdown_cancelled_ = true;
  isshutdowntimershowing_ = false;
  view.destroy();
}

bool unwired_run_shutdown_timer(ShutdownTimer&) {
  diag("No shutdown countdown window: the countdown window is not part of this build");
  return false;
}

}  // namespace quillane
