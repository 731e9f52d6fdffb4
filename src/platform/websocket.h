#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quillane {

// One WebSocket connection (ws:// or wss://, TLS verified as for HTTPS). No extra headers, no keep-alive pings.
class WebSocketConnection {
 public:
  enum class RunOutcome {
    // The connection opened and has ended; on_close has run. The caller may try again at once.
    ended,
    // The attempt failed before the connection opened (refused, handshake or certificate failure); on_error
    // has run. The caller pauses before the next attempt, so a relay that is down is not hammered by every PC.
    failed,
  };

  struct Handlers {
    std::function<void(WebSocketConnection&)> on_open;
    // One call per text message, reassembled from its fragments, whatever its size.
    std::function<void(WebSocketConnection&, const std::string& text)> on_message;
    std::function<void(WebSocketConnection&, const std::string& error)> on_error;
    std::function<void(WebSocketConnection&, int status, const std::string& reason)> on_close;
  };

  virtual ~WebSocketConnection() = default;

  // Connects and receives until the connection ends, calling the handlers on the calling thread. Call once.
  [[nodiscard]] virtual RunOutcome run() = 0;
  // Sends one whole text frame; callable from any thread while run() goes on, and sends from several threads
  // never interleave. False once the connection has ended (or before it opened).
  [[nodiscard]] virtual bool send(const std::string& text) = 0;
};

// Makes connections. The connection is shared by the thread that runs it and every worker that sends on it.
class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;

  [[nodiscard]] virtual std::shared_ptr<WebSocketConnection> create(const std::string& url,
                                                                    WebSocketConnection::Handlers handlers) = 0;

  static std::unique_ptr<WebSocketClient> Create();
};

}  // namespace quillane
