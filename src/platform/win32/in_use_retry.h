// Retrying a file operation that another process refuses for a moment.
#pragma once

#include <windows.h>

namespace quillane::win32 {

// Calls `attempt` (a file operation that sets the last error when it fails) until it succeeds, fails for a
// reason other than the file being in use (access denied, sharing violation: another process has it open,
// a virus scanner reads it, an ended process's image is not unmapped yet), or has failed `tries` times,
// pausing `pause_ms` between tries. The last error is the operation's own when this returns false.
template <typename Attempt>
bool retry_while_in_use(Attempt attempt, int tries, DWORD pause_ms) {
  for (int tried = 1;; ++tried) {
    if (attempt()) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || tried >= tries) {
      SetLastError(error);
      return false;
    }
    Sleep(pause_ms);
  }
}

}  // namespace quillane::win32
