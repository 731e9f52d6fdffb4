// Relay messages through the service's message handler, over the fake platform, with the process kill wired
// as the program wires it. One input is a conversation: its lines are handled in order on one connection, so
// a "pctoken" message can change the token that the later ones are checked against.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fakes/fake_message_windows.h"
#include "fakes/fake_service.h"
#include "fuzz_common.h"
#include "macro/macros.h"
#include "memory_bound.h"
#include "service/protocol.h"
#include "service/remote_commands.h"
#include "service/reporters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillane;
  fuzzing::MemoryBound bound(size);
  fuzzing::SilentDiagnostics quiet;
  testing::FakeService s;
  wire_process_control(s.ctx);
  testing::FakeMessageWindows windows;
  MacroApplication appt{s.gv, s.fake.platform};
  s.ctx.appt = &appt;
  wire_remote_commands(s.ctx, windows);
  s.gv.userhash.set("123");
  s.gv.pctoken.set(Json("tok"));
  s.fake.processes.processes = std::vector<ProcessInfo>{{4242, "notepad.exe", std::nullopt, 5}};
  // One process that ends when asked, so a kill runs to its end.
  s.fake.processes.targets[4242] = {};
  auto connection = testing::open_connection();

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    on_message(s.ctx, *connection, std::string(rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // The message windows asked for, on the threads the service would start for them.
  for (std::size_t i = 0; i < s.threads.started.size(); ++i) s.threads.started[i].body();
  // What the handlers stored is what later messages and the workers write out.
  (void)dump_line(s.gv.pctoken.get());
  return 0;
}
