#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/shell.h"
#include "service/threads.h"

namespace quillane {

// The shutdown countdown: a window that counts 60 seconds down and then turns the PC off, unless somebody
// presses its Cancel button. The window is the platform's (CountdownView); this is its logic.

inline constexpr int kCountdownSeconds = 60;
// From the window's opening to the start of the countdown.
inline constexpr double kCountdownStartDelay = 0.1;
inline constexpr double kCountdownStep = 1.0;
inline constexpr char kCountdownShutdownCommand[] = "shutdown /s /t 1";
inline constexpr char kCountdownTitle[] = "No Activity Detected";
inline constexpr char kCancelShutdownText[] = "Cancel Shutdown";

// "Shutting down in: 60 seconds"; the word stays "seconds" also for 1 and 0.
[[nodiscard]] std::string countdown_label(int seconds);

// The countdown window as its countdown sees it.
class CountdownView {
 public:
  virtual ~CountdownView() = default;

  // From any thread: hand the new progress value (0 to 100, a fraction) or label text to the window's thread.
  // false when the window no longer exists, so the change cannot reach it.
  [[nodiscard]] virtual bool post_progress(double value) = 0;
  [[nodiscard]] virtual bool post_label(const std::string& text) = 0;

  // On the window's thread.
  virtual void set_progress_maximum(int maximum) = 0;
  // Destroys the window if it still exists; its event loop then ends.
  virtual void destroy() = 0;
};

// The state one countdown window and its worker share. Held by shared_ptr: the worker keeps it, and the view,
// alive while it runs, which can be up to a second after the window has gone.
class ShutdownTimer : public std::enable_shared_from_this<ShutdownTimer> {
 public:
  // `isshutdowntimershowing` is the state record's flag, which Cancel clears; the other objects, like it,
  // must outlive every countdown worker.
  ShutdownTimer(std::atomic<bool>& isshutdowntimershowing, Clock& clock, Shell& shell,
                ThreadStarter start_thread);
  ShutdownTimer(const ShutdownTimer&) = delete;
  ShutdownTimer& operator=(const ShutdownTimer&) = delete;

  // On the window's thread, kCountdownStartDelay after it opened: gives this countdown a cancellation of its
  // own, sets the progress maximum to 100 and starts the countdown worker ("countdown_timer") with 60
  // seconds. A worker of an earlier countdown that is still asleep keeps reading its own cancellation.
  void start_countdown(const std::shared_ptr<CountdownView>& view);

  // The countdown worker: for i = seconds down to 0, unless cancelled, the progress i / seconds * 100 and the
  // label of i, then a second's pause. After the last pause, unless cancelled, runs "shutdown /s /t 1"
  // through the command interpreter and waits for it; its outcome is ignored. A change that can no longer
  // reach the window ends the worker without the command.
  void countdown_timer(int seconds, const std::shared_ptr<CountdownView>& view,
                       const std::shared_ptr<const std::atomic<bool>>& cancelled);

  // The Cancel button's action, on the window's thread: the latest countdown stops at its next step (also
  // during its last second) and the window closes. A shutdown already issued is not withdrawn.
  void cancel_shutdown(CountdownView& view);

  // Whether the latest countdown was cancelled.
  [[nodiscard]] bool shutdown_cancelled() const;

 private:
  std::atomic<bool>& isshutdowntimershowing_;
  Clock& clock_;
  Shell& shell_;
  ThreadStarter start_thread_;
  mutable std::mutex mutex_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// Opens the shutdown countdown window on the calling thread and runs its event loop until the window is
// destroyed; false when the window could not be opened (reported).
using RunShutdownTimer = std::function<bool(ShutdownTimer& timer)>;
// Stand-in until the countdown window is wired in: it reports that there is none, which ends the watcher.
[[nodiscard]] bool unwired_run_shutdown_timer(ShutdownTimer& timer);

}  // namespace quillane
