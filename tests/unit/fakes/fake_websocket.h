#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/websocket.h"

namespace quillane::testing {

// A connection whose run() plays a script that the test wrote for its attempt: a script function gets the
// connection and its handlers and decides what happens (open, messages, close) and what run() answers.
class FakeConnection final : public WebSocketConnection {
 public:
  using Script = std::function<RunOutcome(FakeConnection&)>;

  FakeConnection(std::string url, Handlers handlers, Script script)
      : url(std::move(url)), handlers(std::move(handlers)), script_(std::move(script)) {}

  RunOutcome run() override { return script_(*this); }
  bool send(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    sent_.push_back(text);
    return true;
  }
  bool ended() const override {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // Script helpers: they call the handlers the way a real connection would.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    if (handlers.on_open) handlers.on_open(*this);
  }
  void receive(const std::string& text) {
    if (handlers.on_message) handlers.on_message(*this, text);
  }
  void end(int status = 1000, const std::string& reason = "") {
    {
      std::lock_guard lock(mutex_);
      open_ = false;
      ended_ = true;
    }
    if (handlers.on_close) handlers.on_close(*this, status, reason);
  }
  void error(const std::string& text) {
    if (handlers.on_error) handlers.on_error(*this, text);
  }
  // An attempt that never opened: on_error, and the connection is over for good, as the seam says.
  void fail_attempt(const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      open_ = false;
      ended_ = true;
    }
    error(text);
  }
  // The state between a failed send and the end of the run: every send fails, but the connection has not
  // ended yet.
  void fail_sends() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  const std::string url;
  const Handlers handlers;

 private:
  Script script_;
  mutable std::mutex mutex_;
  bool open_ = false;
  bool ended_ = false;
  std::vector<std::string> sent_;
};

// A connection that is open already, as the workers get it from the open handler; no script runs it.
inline std::shared_ptr<FakeConnection> open_connection(const std::string& url = "wss://relay.example/ws") {
  auto connection =
      std::make_shared<FakeConnection>(url, WebSocketConnection::Handlers{}, FakeConnection::Script{});
  connection->open();
  return connection;
}

// Hands out connections in order; each attempt takes the next script (the last one repeats).
class FakeWebSocketClient final : public WebSocketClient {
 public:
  std::shared_ptr<WebSocketConnection> create(const std::string& url,
                                              WebSocketConnection::Handlers handlers) override {
    std::lock_guard lock(mutex_);
    FakeConnection::Script script = scripts_.empty() ? refuse() : scripts_.front();
    if (scripts_.size() > 1) scripts_.pop_front();
    auto connection = std::make_shared<FakeConnection>(url, std::move(handlers), std::move(script));
    connections_.push_back(connection);
    return connection;
  }

  void add_script(FakeConnection::Script script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  std::vector<std::shared_ptr<FakeConnection>> connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  // An attempt that fails before it opens, as a relay that refuses connections.
  static FakeConnection::Script refuse() {
    return [](FakeConnection& c) {
      c.fail_attempt("connection refused");
      return WebSocketConnection::RunOutcome::failed;
    };
  }

 private:
  mutable std::mutex mutex_;
  std::deque<FakeConnection::Script> scripts_;
  std::vector<std::shared_ptr<FakeConnection>> connections_;
};

}  // namespace quillane::testing
