#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace quillane::testing {

// Counts restarts instead of ending the test process (a successful restart returns here, where the real one
// never returns), and records command lines and process starts instead of running them.
class FakeShell final : public Shell {
 public:
  bool restart_self() override {
    if (on_restart) on_restart();
    ++restarts;
    return restart_starts;
  }

  std::optional<int> run_command(const std::string& command_line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command_line);
    return command_exit_code;
  }

  bool start_process(const std::string& executable) override {
    std::lock_guard<std::mutex> lock(mutex_);
    starts_.push_back(executable);
    return process_starts;
  }

  [[nodiscard]] std::vector<std::string> commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  [[nodiscard]] std::vector<std::string> starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
  }

  // Runs as the restart is asked for, when the real one would end this process. Set before use.
  std::function<void()> on_restart;
  // False: the new process could not be started.
  std::atomic<bool> restart_starts{true};
  std::atomic<int> restarts{0};
  // What run_command answers; no value: the interpreter could not be started. Set before use.
  std::optional<int> command_exit_code = 0;
  // False: start_process could not start the program.
  std::atomic<bool> process_starts{true};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<std::string> starts_;
};

}  // namespace quillane::testing
