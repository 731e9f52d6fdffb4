#pragma once

#include "service/shutdowntimer.h"

namespace quillane::win32 {

// The countdown window (run_shutdown_timer): opens it on the calling thread and runs that thread's event
// loop until the window is destroyed, which only its Cancel button does. The countdown starts 100 ms after
// the window opens, through `timer`. false when the window could not be opened (the cause is reported).
// `timer` must outlive the call; the countdown worker keeps what it needs beyond it.
[[nodiscard]] bool run_shutdown_timer(ShutdownTimer& timer);

}  // namespace quillane::win32
