#pragma once

#include <memory>

#include "platform/platform.h"

namespace quillane::win32 {

// The production implementations of every seam, owned in one place, and the Platform over them. A program
// makes one in main, before anything that uses the platform, and keeps it to the end.
struct SystemPlatform {
  SystemPlatform();
  SystemPlatform(const SystemPlatform&) = delete;
  SystemPlatform& operator=(const SystemPlatform&) = delete;

  std::unique_ptr<Clock> clock;
  std::unique_ptr<Environment> environment;
  std::unique_ptr<FileSystem> files;
  std::unique_ptr<Http> http;
  std::unique_ptr<Crypto> crypto;
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<WebSocketClient> websocket;
  std::unique_ptr<Shell> shell;
  std::unique_ptr<Screen> screen;
  std::unique_ptr<Processes> processes;
  std::unique_ptr<Audio> audio;
  std::unique_ptr<Idle> idle;
  std::unique_ptr<Input> input;
  std::unique_ptr<Registry> registry;
  // Declared last: it refers to the objects above.
  Platform platform;
};

}  // namespace quillane::win32
