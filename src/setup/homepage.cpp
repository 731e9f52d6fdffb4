#include "setup/homepage.h"

#include "shared/api.h"
#include "shared/diag.h"
#include "shared/failure.h"
#include "shared/ipaddress.h"
#include "shared/localfiles.h"
#include "shared/startup_approval.h"
#include "shared/text.h"

namespace quillane {

void add_to_startup(const Platform& pf, const std::string& service_path, const std::string& name) {
  // Windows reads a Run value as a command line: unquoted, a path with blanks ("C:\Program Files\...")
  // would be taken for the program "C:\Program" and its arguments.
  if (!pf.registry.set_user_string(kRunKey, name, "\"" + service_path + "\""))
    diag("Cannot register " + service_path + " to start at logon");
  // A Run value that the user switched off in Task Manager is kept and skipped at logon: the service would
  // silently stop starting.
  if (auto line = switch_startup_entry_on(pf.registry, name)) diag(*line);
}

HomePage::HomePage(GlobalVars& gv, const Platform& pf, const Deployment& dep)
    : gv_(gv),
      pf_(pf),
      dep_(dep),
      service_path_(join_path(pf.environment.executable_folder(), kServiceExecutable)),
      initial_mode_(gv.whatpcid.get()) {
  add_to_startup(pf_, service_path_, kAutostartName);
}

std::string HomePage::initial_pcname() const {
  std::string stored = gv_.pcname.get();
  if (!stored.empty()) return stored;
  auto host = pf_.environment.host_name();
  if (!host) diag("Cannot get this computer's host name to propose as the PC name");
  return host.value_or(std::string());
}

void HomePage::update_entry_states(HomeView& view, const std::string& mode) {
  if (mode == "ipaddress") {
    std::string address;
    try {
      address = get_ip_address(pf_);
    } catch (const Failure& failure) {
      // The mode is still the operator's choice; only the address cannot be shown.
      diag(failure.what());
    }
    view.show_ip_text(address);
    view.show_notes(true, false);
    gv_.whatpcid.set("ipaddress");
  } else {
    view.show_ip_text(std::string());
    view.show_notes(false, true);
    gv_.whatpcid.set("pchash");
  }
  try {
    updateconfig(gv_, pf_, gv_.username.get(), gv_.userhash.get());
  } catch (const Failure& failure) {
    diag(failure.what());
  }
}

void HomePage::save_data(HomeView& view) {
  const std::string name = view.pcname_text();
  gv_.pcname.set(name);
  try {
    if (savepc(gv_, pf_, dep_, name, gv_.userhash.get(), "update") == SavePcResult::invalidtoken)
      view.close();
  } catch (const Failure& failure) {
    diag("Saving the PC name abandoned: " + std::string(failure.what()));
  }
}

bool HomePage::service_process_listed() const {
  std::optional<std::vector<ProcessInfo>> listed = pf_.processes.list_processes();
  if (!listed) return false;
  for (const ProcessInfo& process : *listed) {
    const std::string_view name = kServiceExecutable;
    if (process.name.size() == name.size() && starts_with_ignoring_case(process.name, name)) return true;
  }
  return false;
}

void HomePage::restartservice() {
  // Asked, the service releases the keys a playing macro holds; a forced end would leave them down. The
  // force is for a copy that does not answer. The new copy gives up at once while an old one still runs, so
  // the forced end is waited for too. No outcome stops the action: the start goes on.
  // A copy of an older version holds no instance mutex and answers no request: while its process is still
  // listed it is forced too, or the new copy would run beside it.
  if (!pf_.processes.stop_service(kServiceStopWait) || service_process_listed()) {
    (void)pf_.shell.run_command(kServiceKillCommand);
    if (!pf_.processes.stop_service(kServiceStopWait)) diag("The running service did not end");
  }
  (void)pf_.shell.start_process(service_path_);
}

}  // namespace quillane
