#pragma once

#include <memory>

#include "platform/http.h"

namespace quillane::win32 {

// Time-outs of one POST, in milliseconds. The defaults are the product's: long enough for a slow mobile link
// at a rental PC, short enough that a dead service ends the operator's action instead of freezing the window.
struct HttpTimeouts {
  int resolve_ms = 15000;
  int connect_ms = 15000;
  int send_ms = 30000;
  int receive_ms = 30000;
};

// Http::Create() with the default time-outs; the Win32 tests pass shorter ones to reach a time-out quickly.
[[nodiscard]] std::unique_ptr<Http> create_winhttp(const HttpTimeouts& timeouts);

}  // namespace quillane::win32
