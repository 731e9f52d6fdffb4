#pragma once

#include <memory>

#include "fakes/fake_dialogs.h"
#include "fakes/fake_http.h"
#include "fakes/fake_websocket.h"
#include "platform/platform.h"

namespace quillane::testing {

// The real Win32 clock, environment, files and crypto; message boxes, HTTP and WebSocket stay fakes here, so a
// test of the files never blocks on a dialog or reaches the network.
struct Win32Platform {
  std::unique_ptr<Clock> clock = Clock::Create();
  std::unique_ptr<Environment> environment = Environment::Create();
  std::unique_ptr<FileSystem> files = FileSystem::Create();
  std::unique_ptr<Crypto> crypto = Crypto::Create();
  FakeHttp http;
  FakeDialogs dialogs;
  FakeWebSocketClient websocket;
  Platform platform{*clock, *environment, *files, http, *crypto, dialogs, websocket};
};

}  // namespace quillane::testing
