#pragma once

#include <cstddef>
#include <string>

#include "shared/jsonform.h"

namespace quillane::testing {

// The control port of the stand-in relays (console/relay.py) that run_with_relays.py starts beside a test
// program: makes a relay send, close, drop, stall or refuse, and reads what it recorded. Relays are named
// "trusted" (wss://, test CA), "untrusted" (wss://, a CA nobody trusts) and "plain" (ws://). Connections are
// numbered per relay from 1 after each reset. Every call throws std::runtime_error when the exchange fails or
// a wait times out, which fails the test that made it.
class RelayControl {
 public:
  // Reads the ports from QUILLANE_TEST_RELAY_CONTROL_PORT and QUILLANE_TEST_RELAY_<NAME>_PORT.
  static RelayControl FromEnvironment();

  // "wss://localhost:PORT" or "ws://localhost:PORT" followed by `path_and_query`.
  [[nodiscard]] std::string url(const std::string& relay, const std::string& path_and_query) const;
  [[nodiscard]] int port(const std::string& relay) const;

  // Drops the relay's connections, forgets its records and lets connections in again.
  void reset(const std::string& relay) const;
  // "reject" answers every handshake with `status`; "unlisten" closes the listening socket.
  void refuse(const std::string& relay, const std::string& mode, int status = 503) const;

  // The relay's records once it has `count` (refused handshakes included): [{"id", "path", "headers",
  // "accepted", "status", "open", "close_code", "close_reason", "message_count", ...}, ...]
  [[nodiscard]] Json connections(const std::string& relay, std::size_t count) const;
  // One record with "messages": [{"time", "size", "sha256", "binary", "valid_json", "text"?}], once it has
  // `messages` messages and, with `closed`, has closed. `text` adds each message's text.
  [[nodiscard]] Json connection(const std::string& relay, int id, std::size_t messages, bool closed = false,
                                bool text = false, int timeout_s = 15) const;

  // One text message, in fragments of `fragment` characters when it is not 0.
  void send(const std::string& relay, int id, const std::string& text, std::size_t fragment = 0) const;
  void close(const std::string& relay, int id, int code, const std::string& reason) const;
  void drop(const std::string& relay, int id) const;
  void stall(const std::string& relay, int id) const;
  void resume(const std::string& relay, int id) const;

 private:
  explicit RelayControl(int port) : port_(port) {}
  [[nodiscard]] std::string connection_path(const std::string& relay, int id) const;
  Json call(const wchar_t* verb, const std::string& path, const std::string& body) const;

  int port_;
};

}  // namespace quillane::testing
