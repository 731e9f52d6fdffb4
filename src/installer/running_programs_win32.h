#pragma once

#include <string>
#include <vector>

namespace quillane::win32 {

struct EndedPrograms {
  bool service_was_running = false;
  std::vector<std::string> not_ended;  // one line for each copy that still runs
};

// Ends every running copy of either program of this user, wherever its file lies: one installation per
// user, and a copy from another folder would hold the same account's relay connection and macros. The
// service is asked through its stop event first (it releases the keys a playing macro holds), the setup
// window through WM_CLOSE; what has not ended after a few seconds is ended by force. A service that this
// process cannot see or open (one started with administrator rights) still holds its mutex, and so still
// counts as running.
[[nodiscard]] EndedPrograms end_running_programs();

}  // namespace quillane::win32
