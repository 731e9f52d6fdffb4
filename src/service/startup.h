#pragma once

#include <functional>
#include <mutex>

#include "platform/platform.h"
#include "service/service_context.h"
#include "shared/globalvars.h"

namespace quillane {

// The service's life: start-up, the registration wait, the supervisor on the main thread, and the
// self-restart.

inline constexpr double kRegistrationWaitPause = 1.0;
inline constexpr double kSupervisorPause = 5.0;
inline constexpr int kStartupFailed = 1;

// One pass of the registration wait: reads config.json, temp.json and pcsettings.json, in that order, and
// tells whether the PC is registered (has a pchash). Throws Failure when a file is refused or the program
// data directory cannot be had.
[[nodiscard]] bool registration_wait_pass(GlobalVars& gv, const Platform& pf);
// Passes, each followed by a pause of 1 second, until the PC is registered; so it lasts at least a second,
// also on a PC that is registered already. Throws as the pass does.
void registration_wait(GlobalVars& gv, const Platform& pf);

// One supervisor pass: while no connection thread runs, fetches the relay list and, when it came, makes a
// server choice and starts the connection thread. A failed fetch or server choice starts nothing; the next
// pass fetches the list again.
void check_and_start_thread(ServiceContext& ctx);
// A supervisor pass every 5 seconds, forever.
[[noreturn]] void supervise(ServiceContext& ctx);

// Starts the service anew and ends this process with all its threads; temp.json carries the relay state over.
// A macro playing then is ended first with the releases of a run's end, so that no key or button stays held
// on the PC. Returns only when the new process could not be started (reported); the caller then ends its own
// work.
void restart_program(ServiceContext& ctx);

// Lets a thread that is none of the service's own (a stop request from another program) release what a
// playing macro holds before the process ends. run_service registers its macro controller here for the
// controller's whole life. Safe to use from any thread.
class PlaybackRelease {
 public:
  // The release of a restart (restart_program); nothing while no controller is registered.
  void release_now();
  void attach(MacroApplication* appt);

 private:
  std::mutex mutex_;
  MacroApplication* appt_ = nullptr;
};

// The whole service from the state record on. Returns an exit code when start-up fails (after one diagnostic
// line that names the file or counter and the problem); otherwise the calling thread becomes the supervisor
// and this never returns. `wire` gets the service context before any thread starts, to hand over the parts
// that live elsewhere (process control, the command dispatcher) or, in tests, the thread starter. `release`,
// when given, must outlive the call.
[[nodiscard]] int run_service(const Platform& pf, const std::function<void(ServiceContext&)>& wire = {},
                              PlaybackRelease* release = nullptr);

}  // namespace quillane
