#pragma once

#include "platform/platform.h"
#include "shared/deployment.h"
#include "shared/globalvars.h"

namespace quillane::win32 {

// Shows the login window and runs the GUI loop until it is closed. True when a login succeeded: the window
// is then gone and the home window takes its place.
[[nodiscard]] bool displaylogin(GlobalVars& gv, const Platform& pf, const Deployment& dep);

}  // namespace quillane::win32
