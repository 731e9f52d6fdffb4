#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_dialogs.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_files.h"
#include "fakes/fake_http.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_screen.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_websocket.h"
#include "fakes/openssl_crypto.h"
#include "platform/platform.h"
#include "shared/diag.h"

namespace quillane::testing {

// Every fake of the seam in one place, and the Platform bundle over them.
struct FakePlatform {
  FakeClock clock;
  FakeEnvironment environment;
  FakeFileSystem files;
  FakeHttp http;
  OpenSslCrypto crypto;
  FakeDialogs dialogs;
  FakeWebSocketClient websocket;
  FakeShell shell;
  FakeScreen screen;
  FakeProcesses processes;
  Platform platform{clock, environment, files, http, crypto, dialogs, websocket, shell, screen, processes};
};

// Collects the diagnostic lines written while it lives.
class DiagCapture {
 public:
  DiagCapture() : previous_(set_diag_output(&out_)) {}
  ~DiagCapture() { set_diag_output(previous_); }
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

 private:
  std::ostringstream out_;
  std::ostream* previous_;
};

}  // namespace quillane::testing
