#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quillane {

// The longest inbound message a connection takes, far above the largest message a relay sends. A peer that
// goes on past it, as one that keeps sending fragments would, gets its connection ended (reported through
// on_error) before it can grow the process's memory without bound.
inline constexpr std::size_t kMaxMessageBytes = 8 * 1024 * 1024;

// One WebSocket connection (ws:// or wss://, TLS verified as for HTTPS). No extra headers, no keep-alive
// pings.
class WebSocketConnection {
 public:
  enum class RunOutcome {
    // The connection opened and has ended; on_close has run. The caller may try again at once.
    ended,
    // The attempt failed before the connection opened (refused, handshake or certificate failure); on_error
    // has run. The caller pauses before the next attempt, so a relay that is down is not hammered by every
    // PC.
    failed,
  };

  struct Handlers {
    std::function<void(WebSocketConnection&)> on_open;
    // One call per text message, reassembled from its fragments, up to kMaxMessageBytes.
    std::function<void(WebSocketConnection&, const std::string& text)> on_message;
    std::function<void(WebSocketConnection&, const std::string& error)> on_error;
    std::function<void(WebSocketConnection&, int status, const std::string& reason)> on_close;
  };

  virtual ~WebSocketConnection() = default;

  // Connects and receives until the connection ends, calling the handlers on the calling thread; a handler
  // may send on this connection. on_close gets the status and reason of the peer's close frame (answered
  // before on_close runs), or 1006 and an empty reason after on_error when the connection broke off or was
  // ended from this side: after a failed send (at the latest once the send time-out has passed, even when
  // the peer stays connected but reads nothing) and after an inbound message longer than kMaxMessageBytes.
  // Call once: a second call reports on_error and answers failed without connecting. Never throws itself;
  // what a handler throws passes through, with the connection closed.
  [[nodiscard]] virtual RunOutcome run() = 0;
  // Sends one whole text frame; callable from any thread while run() goes on, and sends from several threads
  // never interleave. False before the connection opened, once it has ended, and after a send that failed
  // (a peer that stops reading fails it after the send time-out instead of blocking the sender for ever);
  // nothing more is sent on a connection after a failed send, whose frame may have gone out in part, and
  // run() ends the connection.
  [[nodiscard]] virtual bool send(const std::string& text) = 0;
  // True once the connection is over for good: run() has ended it (closed by either side, broken off, or an
  // attempt that never opened), so every later send fails. False before run() and while the connection is
  // open, also in the short while between a failed send and run() ending the connection. Callable from any
  // thread.
  [[nodiscard]] virtual bool ended() const = 0;
};

// Makes connections. The connection is shared by the thread that runs it and every worker that sends on it;
// it stays valid for as long as anyone holds it, and after run() has returned its sends just fail.
class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;

  [[nodiscard]] virtual std::shared_ptr<WebSocketConnection> create(
      const std::string& url, WebSocketConnection::Handlers handlers) = 0;

  static std::unique_ptr<WebSocketClient> Create();
};

}  // namespace quillane
