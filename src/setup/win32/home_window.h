#pragma once

#include "platform/platform.h"
#include "shared/deployment.h"
#include "shared/globalvars.h"

namespace quillane::win32 {

// Opens the home window after a successful login and runs the GUI loop until it is closed, which ends the
// program.
void display_homepage(GlobalVars& gv, const Platform& pf, const Deployment& dep);

}  // namespace quillane::win32
