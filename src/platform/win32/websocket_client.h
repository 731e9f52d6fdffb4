#pragma once

#include <memory>

#include "platform/websocket.h"

namespace quillane::win32 {

// Time-outs of one connection, in milliseconds. None limits how long an open connection may stay silent: the
// relay may send nothing for hours while nobody watches the PC.
struct WebSocketTimeouts {
  int resolve_ms = 15000;
  int connect_ms = 15000;
  // Bounds each frame sent: a relay that stops reading (a dead peer behind a full TCP window) fails the send
  // instead of holding every sending worker for ever.
  int send_ms = 30000;
  // Bounds the wait for the upgrade reply.
  int handshake_ms = 30000;
};

// WebSocketClient::Create() with the default time-outs; the Win32 tests pass a short send time-out to reach
// it.
[[nodiscard]] std::unique_ptr<WebSocketClient> create_websocket_client(const WebSocketTimeouts& timeouts);

}  // namespace quillane::win32
