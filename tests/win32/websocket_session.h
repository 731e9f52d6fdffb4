#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/websocket.h"

namespace quillane::testing {

constexpr auto kEventTimeout = std::chrono::seconds(20);

// What one handler call saw, in the order the calls came.
struct Event {
  std::string kind;  // "open", "message", "error", "close"
  std::string text;  // the message, the error, or the close reason
  int status = 0;
};

// Runs one connection on a thread of its own, as the service's connection thread does, and records every
// handler call.
class Session {
 public:
  Session(WebSocketClient& client, const std::string& url) {
    WebSocketConnection::Handlers handlers;
    auto state = state_;
    handlers.on_open = [state](WebSocketConnection&) { state->add({"open", "", 0}); };
    handlers.on_message = [state](WebSocketConnection&, const std::string& text) {
      state->add({"message", text, 0});
    };
    handlers.on_error = [state](WebSocketConnection&, const std::string& error) {
      state->add({"error", error, 0});
    };
    handlers.on_close = [state](WebSocketConnection&, int status, const std::string& reason) {
      state->add({"close", reason, status});
    };
    connection = client.create(url, std::move(handlers));
    thread_ = std::thread([state, connection = connection] {
      WebSocketConnection::RunOutcome outcome = connection->run();
      std::lock_guard lock(state->mutex);
      state->outcome = outcome;
      state->ended = true;
      state->changed.notify_all();
    });
  }
  // Every case ends its sessions; one that a failed assertion left running is let go (the next case's reset
  // of the relays ends it) instead of hanging the whole program.
  ~Session() {
    if (wait_end()) {
      thread_.join();
    } else {
      ADD_FAILURE() << "a connection was still running at the end of its case";
      thread_.detach();
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // True once on_open ran; false when run() ended (or nothing happened in time) without opening.
  bool wait_open() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, kEventTimeout, [&] { return state_->count("open") > 0 || state_->ended; });
    return state_->count("open") > 0;
  }

  std::vector<std::string> wait_messages(std::size_t count) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, kEventTimeout,
                             [&] { return state_->count("message") >= count || state_->ended; });
    std::vector<std::string> texts;
    for (const Event& e : state_->events) {
      if (e.kind == "message") texts.push_back(e.text);
    }
    return texts;
  }

  // Waits for run() to return; no value when it does not return in time.
  std::optional<WebSocketConnection::RunOutcome> wait_end() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, kEventTimeout, [&] { return state_->ended; });
    if (!state_->ended) return std::nullopt;
    return state_->outcome;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> kinds;
    for (const Event& e : events()) kinds.push_back(e.kind);
    return kinds;
  }

  std::shared_ptr<WebSocketConnection> connection;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    bool ended = false;
    WebSocketConnection::RunOutcome outcome = WebSocketConnection::RunOutcome::failed;

    void add(Event e) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
      changed.notify_all();
    }
    std::size_t count(const std::string& kind) const {
      std::size_t n = 0;
      for (const Event& e : events) n += e.kind == kind ? 1 : 0;
      return n;
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace quillane::testing
