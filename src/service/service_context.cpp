#include "service/service_context.h"

#include <thread>
#include <utility>

#include "shared/diag.h"

namespace quillane {

void start_detached_thread(const std::string& /*name*/, std::function<void()> body) {
  std::thread(std::move(body)).detach();
}

void unwired_cmdcommand(const Json& message) {
  auto command = message.find("command");
  std::string name = command == message.end() ? std::string("(none)") : dump_line(*command);
  diag("Not carrying out the remote command " + name + ": the command dispatcher is not part of this build");
}

}  // namespace quillane
