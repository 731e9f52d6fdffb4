#pragma once

#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/fake_threads.h"
#include "service/service_context.h"
#include "shared/deployment.h"
#include "shared/globalvars.h"

namespace quillane::testing {

// Thrown from a fake (a clock's on_sleep, a connection script) to leave a service loop that never returns. It
// is no std::exception, so the loops' own failure handling lets it through.
struct StopLoop {};

inline Deployment test_deployment() {
  Deployment dep;
  dep.url = "https://svc.example/api/";
  dep.serverlistpassphrase = "QuillaneTestPassphrase";
  dep.serverlistiv = AesIv{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  dep.source = "pcagent";
  return dep;
}

inline const std::string kProgramDir = "C:\\Users\\operator\\AppData\\Roaming\\Quillane";
inline const std::string kConfigPath = kProgramDir + "\\config.json";
inline const std::string kTempPath = kProgramDir + "\\temp.json";
inline const std::string kSettingsPath = kProgramDir + "\\pcsettings.json";

// The service's context over fakes: threads are kept, not started, and the hand-offs to process control and
// the command dispatcher are recorded. The usage meter takes its first network sample from the fake
// processes as the context is made.
struct FakeService {
  FakeService() {
    ctx.start_thread = threads.starter();
    ctx.kill_process_hard = [this](const Json& pid, WebSocketConnection&) { kills.push_back(pid); };
    ctx.cmdcommand = [this](const Json& message) { commands.push_back(message); };
  }

  FakePlatform fake;
  GlobalVars gv{fake.clock.now()};
  Deployment dep = test_deployment();
  UsageMeter usage{fake.processes, fake.clock};
  TaskListBuilder tasklists{fake.processes, fake.clock};
  ServiceContext ctx{gv, fake.platform, dep, usage, tasklists};
  FakeThreads threads;
  std::vector<Json> kills;
  std::vector<Json> commands;
};

}  // namespace quillane::testing
