#pragma once

#include <string>

namespace quillane {

// The kernel objects by which one service runs per user: in the session's namespace ("Local\"), so that each
// user logged on to the PC has a service of their own, and a copy of the same user finds the one that runs.

// The mutex a running service holds for its whole life, and the event that asks it to end.
[[nodiscard]] std::wstring service_mutex_name(const std::wstring& user_name);
[[nodiscard]] std::wstring service_stop_event_name(const std::wstring& user_name);

}  // namespace quillane
