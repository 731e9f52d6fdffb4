#pragma once

#include <memory>

#include "platform/websocket.h"

namespace quillane::win32 {

// Time-outs of one connection, in milliseconds. None limits how long an open connection may stay silent: the
// relay may send nothing for hours while nobody watches the PC.
//
// WinHTTP itself sends keep-alive frames (unsolicited pongs) on an open WebSocket, every 30 s by default.
// They cannot be switched off: WINHTTP_OPTION_WEB_SOCKET_KEEPALIVE_INTERVAL takes no value below 15000 ms
// (ERROR_INVALID_PARAMETER) and has no value that means "never". They are control frames, which a relay's
// WebSocket stack answers itself; the relay's message handling never sees them. Wine sends none.
struct WebSocketTimeouts {
  int resolve_ms = 15000;
  int connect_ms = 15000;
  // Bounds each frame sent: a relay that stops reading (a dead peer behind a full TCP window) fails the send
  // instead of holding every sending worker for ever, and the connection is ended from this side.
  int send_ms = 30000;
  // Bounds the wait for the upgrade reply.
  int handshake_ms = 30000;
};

// WebSocketClient::Create() with the default time-outs; the Win32 tests pass a short send time-out to reach
// it.
[[nodiscard]] std::unique_ptr<WebSocketClient> create_websocket_client(const WebSocketTimeouts& timeouts);

}  // namespace quillane::win32
