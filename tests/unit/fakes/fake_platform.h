#pragma once

#include "fakes/diag_capture.h"
#include "fakes/fake_audio.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_dialogs.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_files.h"
#include "fakes/fake_http.h"
#include "fakes/fake_idle.h"
#include "fakes/fake_input.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_registry.h"
#include "fakes/fake_screen.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_websocket.h"
#include "fakes/openssl_crypto.h"
#include "platform/platform.h"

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
  FakeAudio audio;
  FakeIdle idle;
  FakeInput input;
  FakeRegistry registry;
  Platform platform{clock, environment, files,     http,  crypto, dialogs, websocket,
                    shell, screen,      processes, audio, idle,   input,   registry};
};

}  // namespace quillane::testing
