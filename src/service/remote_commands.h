#pragma once

#include "platform/message_window.h"
#include "service/service_context.h"

namespace quillane {

// Hands the remote command dispatcher to the context, in place of its stand-in: power and restart through
// the platform's shell, the volume through its audio, message windows through `windows` on threads the
// context starts, macros through the context's `appt`, which must be set. `windows` must outlive the service,
// which in the program means forever.
void wire_remote_commands(ServiceContext& ctx, MessageWindows& windows);

}  // namespace quillane
