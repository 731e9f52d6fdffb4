#include "service/service_context.h"

#include <exception>
#include <thread>
#include <utility>

#include "shared/diag.h"

namespace quillane {

std::function<void()> guarded_thread_body(const std::string& name, std::function<void()> body) {
  return [name, body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      diag("The " + name + " thread stops: " + e.what());
    }
  };
}

void start_detached_thread(const std::string& name, std::function<void()> body) {
  std::thread(guarded_thread_body(name, std::move(body))).detach();
}

bool unwired_run_shutdown_timer(ShutdownTimer&) {
  diag("No shutdown countdown window: the countdown window is not part of this build");
  return false;
}

void unwired_cmdcommand(const Json& message) {
  auto command = message.find("command");
  std::string name = command == message.end() ? std::string("(none)") : dump_line(*command);
  diag("Not carrying out the remote command " + name + ": the command dispatcher is not part of this build");
}

}  // namespace quillane
