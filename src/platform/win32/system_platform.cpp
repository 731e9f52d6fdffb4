#include "platform/win32/system_platform.h"

namespace quillane::win32 {

SystemPlatform::SystemPlatform()
    : clock(Clock::Create()),
      environment(Environment::Create()),
      files(FileSystem::Create()),
      http(Http::Create()),
      crypto(Crypto::Create()),
      dialogs(Dialogs::Create()),
      websocket(WebSocketClient::Create()),
      shell(Shell::Create()),
      screen(Screen::Create()),
      processes(Processes::Create()),
      audio(Audio::Create()),
      idle(Idle::Create()),
      input(Input::Create()),
      registry(Registry::Create()),
      platform{*clock, *environment, *files,     *http,  *crypto, *dialogs, *websocket,
               *shell, *screen,      *processes, *audio, *idle,   *input,   *registry} {}

}  // namespace quillane::win32
