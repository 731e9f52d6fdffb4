// The setup application Quillane.exe: the operator's login, the PC's registration and its settings.
// Diagnostics go to standard output when it is redirected, else to setup.log; problems that stop the program
// are also shown in a box.
#include <sstream>

#include "macro/macros.h"
#include "platform/win32/crash_handler.h"
#include "platform/win32/log_file.h"
#include "platform/win32/system_platform.h"
#include "setup/quillane.h"
#include "setup/win32/home_window.h"
#include "setup/win32/login_window.h"
#include "setup/win32/ui.h"
#include "shared/deployment.h"
#include "shared/diag.h"
#include "shared/globalvars.h"

namespace {

constexpr const char* kBoxTitle = "Quillane";

// Reads deployment.json; the reason it cannot be used is both the diagnostic line and the box's text.
std::optional<quillane::Deployment> deployment(const quillane::Platform& pf) {
  std::ostringstream reason;
  std::ostream* previous = quillane::set_diag_output(&reason);
  auto found = quillane::load_deployment(pf);
  quillane::set_diag_output(previous);
  if (!found) {
    std::string text = reason.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    quillane::diag(text);
    pf.dialogs.error(kBoxTitle, text + "\n\nQuillane cannot start.");
  }
  return found;
}

}  // namespace

int main() {
  quillane::win32::install_crash_handler({L"Quillane", {}, quillane::win32::AfterCrash::tell_user});
  quillane::win32::log_diagnostics_when_unattended(L"setup.log");
  quillane::win32::SystemPlatform system;
  const quillane::Platform& pf = system.platform;
  quillane::GlobalVars gv(pf.clock.now());
  quillane::win32::init_common_controls();

  auto dep = deployment(pf);
  if (!dep) return 1;
  if (auto problem = quillane::prepare_setup(gv, pf)) {
    pf.dialogs.error(kBoxTitle, *problem);
    return 1;
  }
  // The headless macro controller: its keyboard hook runs from here to the end of the program, beside the
  // second controller that the home window's Macros tab makes.
  quillane::MacroApplication appt(gv, pf);
  if (quillane::win32::displaylogin(gv, pf, *dep)) quillane::win32::display_homepage(gv, pf, *dep);
  return 0;
}
