#pragma once

#include <atomic>

#include "platform/shell.h"

namespace quillane::testing {

// Counts restarts instead of ending the test process. A successful restart returns here, where the real one
// never returns.
class FakeShell final : public Shell {
 public:
  bool restart_self() override {
    ++restarts;
    return restart_starts;
  }

  // False: the new process could not be started.
  std::atomic<bool> restart_starts{true};
  std::atomic<int> restarts{0};
};

}  // namespace quillane::testing
