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
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    cancelled_ = cancelled;
  }
  view->set_progress_maximum(100);
  try {
    start_thread_("countdown_timer", [self = shared_from_this(), view, cancelled] {
      self->countdown_timer(kCountdownSeconds, view, cancelled);
    });
  } catch (const std::exception& e) {
    // This runs inside the window's event loop, which no exception may leave. Without its worker the window
    // counts nothing down and turns nothing off; Cancel still closes it.
    diag(std::string("The shutdown countdown does not run: ") + e.what());
  }
}

void ShutdownTimer::countdown_timer(int seconds, const std::shared_ptr<CountdownView>& view,
                                    const std::shared_ptr<const std::atomic<bool>>& cancelled) {
  for (int i = seconds; i >= 0; --i) {
    if (*cancelled) return;
    if (!view->post_progress(static_cast<double>(i) / seconds * 100.0)) return;
    if (!view->post_label(countdown_label(i))) return;
    clock_.sleep(kCountdownStep);
  }
  // Cancel during the last second, while the window shows 0 seconds, still prevents the shutdown.
  if (*cancelled) return;
  (void)shell_.run_command(kCountdownShutdownCommand);
}

void ShutdownTimer::cancel_shutdown(CountdownView& view) {
  {
    std::lock_guard lock(mutex_);
    *cancelled_ = true;
  }
  isshutdowntimershowing_ = false;
  view.destroy();
}

bool ShutdownTimer::shutdown_cancelled() const {
  std::lock_guard lock(mutex_);
  return *cancelled_;
}

bool unwired_run_shutdown_timer(ShutdownTimer&) {
  diag("No shutdown countdown window: the countdown window is not part of this build");
  return false;
}

}  // namespace quillane
