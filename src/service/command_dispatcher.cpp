#include "service/command_dispatcher.h"

#include <string>

#include "shared/diag.h"

namespace quillane {

void unwired_cmdcommand(const Json& message) {
  auto command = message.find("command");
  std::string name = command == message.end() ? std::string("(none)") : dump_line(*command);
  diag("Not carrying out the remote command " + name + ": the command dispatcher is not part of this build");
}

}  // namespace quillane
