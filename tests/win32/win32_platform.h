#pragma once

#include <memory>

#include "fakes/fake_dialogs.h"
#include "fakes/fake_websocket.h"
#include "platform/platform.h"

namespace quillane::testing {

// The real Win32 clock, environment, files, crypto and HTTPS; message boxes and WebSocket stay fakes here, so
// a test never blocks on a dialog. HTTPS reaches only the URLs a test names (the stand-in web service).
struct Win32Platform {
  std::unique_ptr<Clock> clock = Clock::Create();
  std::unique_ptr<Environment> environment = Environment::Create();
  std::unique_ptr<FileSystem> files = FileSystem::Create();
  std::unique_ptr<Crypto> crypto = Crypto::Create();
  std::unique_ptr<Http> http = Http::Create();
  FakeDialogs dialogs;
  FakeWebSocketClient websocket;
  std::unique_ptr<Shell> shell = Shell::Create();
  std::unique_ptr<Screen> screen = Screen::Create();
  std::unique_ptr<Processes> processes = Processes::Create();
  std::unique_ptr<Audio> audio = Audio::Create();
  std::unique_ptr<Idle> idle = Idle::Create();
  std::unique_ptr<Input> input = Input::Create();
  std::unique_ptr<Registry> registry = Registry::Create();
  Platform platform{*clock, *environment, *files,     *http,  *crypto, dialogs, websocket,
                    *shell, *screen,      *processes, *audio, *idle,   *input,  *registry};
};

}  // namespace quillane::testing
