#include "service/startup.h"

#include <exception>
#include <optional>

#include "macro/macros.h"
#include "service/connection.h"
#include "service/inactivity.h"
#include "service/resource_usage.h"
#include "service/task_list.h"
#include "shared/api.h"
#include "shared/deployment.h"
#include "shared/diag.h"
#include "shared/localfiles.h"
#include "shared/volume_limiter.h"

namespace quillane {

bool registration_wait_pass(GlobalVars& gv, const Platform& pf) {
  // loadtemp relies on loadconfig having found the program data directory.
  loadconfig(gv, pf);
  loadtemp(gv, pf);
  loadpcsettings(gv, pf);
  return !gv.pchash.get().empty();
}

void registration_wait(GlobalVars& gv, const Platform& pf) {
  for (;;) {
    bool registered = registration_wait_pass(gv, pf);
    pf.clock.sleep(kRegistrationWaitPause);
    if (registered) return;
  }
}

void check_and_start_thread(ServiceContext& ctx) {
  if (ctx.connection_thread_started) return;
  // getserverlists reports its own failures.
  if (getserverlists(ctx.gv, ctx.pf, ctx.dep) != "success") return;
  try {
    changeserver(ctx.gv, ctx.pf);
    ctx.start_thread("start_websocket", [&ctx] { start_websocket(ctx); });
  } catch (const std::exception& e) {
    // An empty or broken list may be mended on the web service, so the next pass fetches it again.
    diag(std::string("The connection thread is not started: ") + e.what());
    return;
  }
  ctx.connection_thread_started = true;
}

void supervise(ServiceContext& ctx) {
  for (;;) {
    check_and_start_thread(ctx);
    ctx.pf.clock.sleep(kSupervisorPause);
  }
}

void restart_program(ServiceContext& ctx) {
  diag("Restarting the service");
  // The process ends with all its threads, a playback worker included, which would leave held what it holds.
  if (ctx.appt != nullptr) ctx.appt->end_playback_now();
  if (!ctx.pf.shell.restart_self()) diag("The service could not be restarted");
}

void PlaybackRelease::release_now() {
  std::lock_guard lock(mutex_);
  if (appt_ != nullptr) appt_->end_playback_now();
}

void PlaybackRelease::attach(MacroApplication* appt) {
  std::lock_guard lock(mutex_);
  appt_ = appt;
}

namespace {

// Registers the controller for exactly its own life: a stop request after a failed start-up finds none.
class ReleaseRegistration {
 public:
  ReleaseRegistration(PlaybackRelease* release, MacroApplication& appt) : release_(release) {
    if (release_ != nullptr) release_->attach(&appt);
  }
  ~ReleaseRegistration() {
    if (release_ != nullptr) release_->attach(nullptr);
  }
  ReleaseRegistration(const ReleaseRegistration&) = delete;
  ReleaseRegistration& operator=(const ReleaseRegistration&) = delete;

 private:
  PlaybackRelease* release_;
};

}  // namespace

int run_service(const Platform& pf, const std::function<void(ServiceContext&)>& wire,
                PlaybackRelease* release) {
  // 1. The state record; its timestamps take this moment. Then the headless macro controller, whose keyboard
  //    hook runs from here to the end of the service; the remote macro commands drive it.
  GlobalVars gv(pf.clock.now());
  MacroApplication appt(gv, pf);
  ReleaseRegistration registration(release, appt);
  // 2. The initial network-counter sample, the base of the first usage report's rates: the first report
  //    averages over the whole time since the start, the registration wait included.
  std::optional<UsageMeter> usage;
  try {
    usage.emplace(pf.processes, pf.clock);
  } catch (const std::exception& e) {
    diag(std::string("The service stops: ") + e.what());
    return kStartupFailed;
  }
  TaskListBuilder tasklists(pf.processes, pf.clock);
  std::optional<Deployment> dep = load_deployment(pf);
  if (!dep) return kStartupFailed;
  // 3. The registration wait; a refused file ends the service, which starts again at the next logon.
  try {
    registration_wait(gv, pf);
  } catch (const std::exception& e) {
    diag(std::string("The service stops: ") + e.what());
    return kStartupFailed;
  }
  ServiceContext ctx{gv, pf, *dep, *usage, tasklists};
  ctx.appt = &appt;
  if (wire) wire(ctx);
  // 4. The volume limiter, for the life of the process unless it fails.
  ctx.start_thread("functionvolume", [&ctx] { functionvolume(ctx.gv, ctx.pf); });
  // 5. No connection thread runs yet: the supervisor starts it.
  // 6. The inactivity monitor, then the shutdown countdown watcher.
  ctx.start_thread("monitor_inactivity", [&ctx] { monitor_inactivity(ctx); });
  ctx.start_thread("showshutdowntimer", [&ctx] { showshutdowntimer(ctx); });
  // 7. The main thread becomes the supervisor; its first pass follows at once.
  supervise(ctx);
}

}  // namespace quillane
