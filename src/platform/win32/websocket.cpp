#include "platform/websocket.h"

#include <windows.h>

#include <winhttp.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/websocket_url.h"
#include "platform/win32/internet_handle.h"
#include "platform/win32/websocket_client.h"
#include "platform/win32/wide.h"
#include "platform/win32/winhttp_session.h"
#include "shared/diag.h"

namespace quillane::win32 {
namespace {

constexpr DWORD kReceiveChunk = 64 * 1024;

// What the receiving thread hands to run(): one whole message, the peer's close frame, or the end of the
// receive side with what ended it.
struct Inbound {
  enum class Kind { message, close, failure } kind = Kind::message;
  std::string text;
  USHORT status = WINHTTP_WEB_SOCKET_EMPTY_CLOSE_STATUS;
};

// The part of a connection that its receiving thread shares and may keep after run() has returned: the
// handles and everything the two sides hand each other, all under one lock.
//
// Handle rules (tried under Wine; tests/win32/websocket_handles_win32_test.cpp): WinHttpWebSocketClose while
// a receive waits races that receive for the peer's answering close frame, so only a thread that is not
// receiving answers a close frame. Hence the receive runs on a thread of its own, run() waits for it or for a
// failed send, whichever comes first, and a connection that a send has given up on ends at once whether or
// not its receive returns.
//
// No handle is closed while the other side may still pass it to WinHTTP. The receiving thread takes the
// WebSocket handle under the lock and calls WinHttpWebSocketReceive after leaving it; a close in that gap
// would let the call land on whatever handle Windows has given the same value meanwhile, such as the next
// connection's. So the handles have two users, run() and the receiving thread while it runs, and the last to
// let go closes them. A receive that still waits when run() lets go ends with the TCP connection, or with the
// relay's answer to the close frame run() sends when the connection is still sound; until then its thread,
// buffer and handles stay. After a failed send no close frame can go out, so a relay that keeps such a
// connection open without reading or sending keeps that set for as long as it does.
struct Link {
  std::mutex mutex;
  std::condition_variable changed;

  InternetHandle session;
  InternetHandle connection;
  InternetHandle request;
  InternetHandle socket;

  // Senders may send (guarded by `mutex`, which also serialises their frames).
  bool open = false;
  // run() and, while it runs, the receiving thread: the last of them to let go releases the handles.
  int users = 1;
  // run() no longer waits for the receiving thread, which drops what it still gets and lets go of the
  // handles when its receive returns.
  bool abandoned = false;
  // What a failed send left to report; run() ends the connection once it sees it.
  std::optional<std::string> send_failure;
  // One item at a time: the receiving thread waits until run() has taken it, so a peer that sends faster
  // than the handlers work is held back by TCP, as before, instead of filling memory here.
  std::optional<Inbound> inbound;

  // Under the lock.
  void drop_user() {
    if (--users > 0) return;
    socket.reset();
    request.reset();
    connection.reset();
    session.reset();
  }
};

class WinHttpConnection final : public WebSocketConnection {
 public:
  WinHttpConnection(std::string url, Handlers handlers, const WebSocketTimeouts& timeouts)
      : url_(std::move(url)), handlers_(std::move(handlers)), timeouts_(timeouts) {}

  RunOutcome run() override {
    if (ran_.exchange(true)) {
      report_error("run() called a second time on one connection");
      return RunOutcome::failed;
    }
    // Whatever way run() leaves (a handler may throw), no sender may touch the handles afterwards.
    struct Release {
      WinHttpConnection& self;
      ~Release() { self.let_go(); }
    } release{*this};

    std::string error = open_socket();
    if (!error.empty()) {
      report_error(error);
      return RunOutcome::failed;
    }
    {
      std::lock_guard lock(link_->mutex);
      link_->open = true;
    }
    // on_open may send at once (the PC-info message), so senders are let in first.
    if (handlers_.on_open) handlers_.on_open(*this);
    start_receiving();
    return dispatch_until_end();
  }

  bool send(const std::string& text) override {
    std::lock_guard lock(link_->mutex);
    if (!link_->open) return false;
    // WinHTTP takes the buffer as non-const but only reads it.
    DWORD rc = WinHttpWebSocketSend(link_->socket.get(), WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                                    const_cast<char*>(text.data()), static_cast<DWORD>(text.size()));
    if (rc != NO_ERROR) {
      // A send that failed part-way may have left half a frame on the wire, and one that timed out means the
      // peer has stopped reading: nothing more goes out, and run() ends the connection from this side
      // instead of waiting for a receive that may never return.
      link_->open = false;
      link_->send_failure = describe_winhttp_error("WinHttpWebSocketSend", rc);
      link_->changed.notify_all();
      diag("WebSocket " + websocket_url_for_display(url_) + ": " + *link_->send_failure);
      return false;
    }
    return true;
  }

  bool ended() const override { return ended_.load(); }

 private:
  // Connects and upgrades; the empty text on success, otherwise what failed. The same for complete_upgrade().
  std::string open_socket() {
    std::optional<WebSocketTarget> target = parse_websocket_url(url_);
    if (!target) return "not a ws:// or wss:// URL with a host and a valid port";

    std::string error;
    link_->session = open_winhttp_session(
        {timeouts_.resolve_ms, timeouts_.connect_ms, timeouts_.send_ms, timeouts_.handshake_ms}, error);
    if (!link_->session) return error;
    link_->connection.reset(
        WinHttpConnect(link_->session.get(), to_wide(target->host).c_str(), target->port, 0));
    if (!link_->connection) return describe_winhttp_error("WinHttpConnect", GetLastError());

    // Escaping off: the request target goes out byte for byte as the URL gave it (already safe for a request
    // line). WINHTTP_FLAG_SECURE with no security flags: the chain, host name and dates are all checked.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (target->secure) flags |= WINHTTP_FLAG_SECURE;
    link_->request.reset(WinHttpOpenRequest(link_->connection.get(), L"GET",
                                            to_wide(target->request_target).c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    HINTERNET request = link_->request.get();
    if (!request) return describe_winhttp_error("WinHttpOpenRequest", GetLastError());
    // The wait for the reply's headers has a time-out of its own, apart from the receive time-out.
    DWORD handshake = static_cast<DWORD>(timeouts_.handshake_ms);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &handshake, sizeof(handshake))) {
      return describe_winhttp_error("WinHttpSetOption(response time-out)", GetLastError());
    }
    if (!WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) {
      return describe_winhttp_error("WinHttpSetOption(upgrade to WebSocket)", GetLastError());
    }
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return describe_winhttp_error("WinHttpSendRequest", GetLastError());
    }
    return complete_upgrade(request);
  }

  std::string complete_upgrade(HINTERNET request) {
    if (!WinHttpReceiveResponse(request, nullptr)) {
      return describe_winhttp_error("WinHttpReceiveResponse", GetLastError());
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return describe_winhttp_error("WinHttpQueryHeaders(status)", GetLastError());
    }
    if (status != HTTP_STATUS_SWITCH_PROTOCOLS) {
      return "the server refused the upgrade with HTTP status " + std::to_string(status);
    }
    // An open connection may stay silent for hours while nobody watches the PC. Whatever the WebSocket handle
    // takes over from its request, the wait for the next message must not end by a time-out; the send
    // time-out stays and catches a dead peer.
    DWORD endless = 0;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &endless, sizeof(endless))) {
      return describe_winhttp_error("WinHttpSetOption(receive time-out)", GetLastError());
    }
    HINTERNET socket = WinHttpWebSocketCompleteUpgrade(request, 0);
    if (socket == nullptr) return describe_winhttp_error("WinHttpWebSocketCompleteUpgrade", GetLastError());
    std::lock_guard lock(link_->mutex);
    link_->socket.reset(socket);
    // The WebSocket handle carries the connection on its own from here.
    link_->request.reset();
    return std::string();
  }

  void start_receiving() {
    std::lock_guard lock(link_->mutex);
    // Detached: it may outlive this connection, holding only the shared link, until its receive returns.
    // Under the lock, so the thread counts as a user before it can let go; a thread that cannot be made
    // leaves the handles to run() alone, as the failure passes up.
    std::thread(receive_loop, link_, url_).detach();
    ++link_->users;
  }

  // The body of the receiving thread: whole messages, reassembled from their fragments, up to the close
  // frame or the first failure, each handed to run() in turn.
  static void receive_loop(std::shared_ptr<Link> link, std::string url) {
    std::vector<char> buffer(kReceiveChunk);
    std::string message;
    for (;;) {
      HINTERNET socket = nullptr;
      {
        std::unique_lock lock(link->mutex);
        link->changed.wait(lock, [&] { return !link->inbound || link->abandoned; });
        if (link->abandoned) break;
        // Valid until this thread lets go: the last user closes the handles.
        socket = link->socket.get();
      }
      DWORD read = 0;
      WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
      DWORD rc = WinHttpWebSocketReceive(socket, buffer.data(), kReceiveChunk, &read, &type);
      std::unique_lock lock(link->mutex);
      if (link->abandoned) break;
      std::optional<Inbound> item;
      if (rc != NO_ERROR) {
        item = Inbound{Inbound::Kind::failure, describe_winhttp_error("WinHttpWebSocketReceive", rc)};
      } else if (type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE ||
                 type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE) {
        if (message.size() + read > kMaxMessageBytes) {
          item = Inbound{Inbound::Kind::failure, "a message longer than " + std::to_string(kMaxMessageBytes) +
                                                     " bytes came in; the connection is ended"};
        } else {
          message.append(buffer.data(), read);
          if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE) {
            item = Inbound{Inbound::Kind::message, std::move(message)};
            message.clear();
          }
        }
      } else if (type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
        lock.unlock();
        diag("WebSocket " + websocket_url_for_display(url) + ": binary message ignored");
        continue;
      } else if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
        item = Inbound{Inbound::Kind::close, std::string()};
      }
      if (!item) continue;
      bool last = item->kind != Inbound::Kind::message;
      link->inbound = std::move(item);
      link->changed.notify_all();
      // After the close frame or a failure nothing more is received; run() answers.
      if (last) {
        link->drop_user();
        return;
      }
    }
    std::lock_guard lock(link->mutex);
    link->drop_user();
  }

  RunOutcome dispatch_until_end() {
    for (;;) {
      std::unique_lock lock(link_->mutex);
      link_->changed.wait(lock, [&] { return link_->inbound || link_->send_failure; });
      if (link_->send_failure) {
        std::string failure = *link_->send_failure;
        lock.unlock();
        return broke_off("ended from this side after a failed send (" + failure + ")");
      }
      Inbound item = std::move(*link_->inbound);
      link_->inbound.reset();
      link_->changed.notify_all();
      lock.unlock();
      switch (item.kind) {
        case Inbound::Kind::message:
          if (handlers_.on_message) handlers_.on_message(*this, item.text);
          break;
        case Inbound::Kind::failure:
          return broke_off(item.text);
        case Inbound::Kind::close:
          return close_received();
      }
    }
  }

  // The end of a connection without a close frame from the peer: no sender gets in again, and the handlers
  // hear of it with the standard code for a connection that broke off.
  RunOutcome broke_off(const std::string& error) {
    stop_senders();
    report_error(error);
    if (handlers_.on_close) handlers_.on_close(*this, WINHTTP_WEB_SOCKET_ABORTED_CLOSE_STATUS, std::string());
    return RunOutcome::ended;
  }

  RunOutcome close_received() {
    // The receiving thread has stopped: the handles are run()'s alone now.
    HINTERNET socket = link_->socket.get();
    USHORT status = WINHTTP_WEB_SOCKET_EMPTY_CLOSE_STATUS;
    char reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH];
    DWORD reason_size = 0;
    DWORD rc = WinHttpWebSocketQueryCloseStatus(socket, &status, reason, sizeof(reason), &reason_size);
    if (rc != NO_ERROR) {
      status = WINHTTP_WEB_SOCKET_EMPTY_CLOSE_STATUS;
      reason_size = 0;
    }
    {
      // The answering close frame is the last frame this side sends; senders are shut out before it goes.
      std::lock_guard lock(link_->mutex);
      bool healthy = link_->open;
      link_->open = false;
      ended_ = true;
      if (healthy) {
        rc = WinHttpWebSocketClose(socket, status, nullptr, 0);
        if (rc != NO_ERROR) {
          diag("WebSocket " + websocket_url_for_display(url_) + ": " +
               describe_winhttp_error("WinHttpWebSocketClose", rc));
        }
      }
    }
    if (handlers_.on_close) handlers_.on_close(*this, status, std::string(reason, reason_size));
    return RunOutcome::ended;
  }

  void report_error(const std::string& error) {
    if (handlers_.on_error) handlers_.on_error(*this, error);
  }

  void stop_senders() {
    std::lock_guard lock(link_->mutex);
    link_->open = false;
    ended_ = true;
  }

  // The end of run(). Senders are shut out under the lock, so none is inside WinHTTP afterwards. A connection
  // still sound here (a handler threw) is closed with a close frame: the relay learns that this side has
  // gone, and a receive that still waits gets the relay's answer instead of waiting for its next message.
  // The frame goes out without the lock, as a send may take up to its time-out, and while run() still counts
  // as a user, so the handle stays valid even when the receive returns meanwhile.
  void let_go() {
    HINTERNET sound = nullptr;
    {
      std::lock_guard lock(link_->mutex);
      if (link_->open) sound = link_->socket.get();
      link_->open = false;
      ended_ = true;
      link_->abandoned = true;
      link_->changed.notify_all();
    }
    if (sound != nullptr) {
      DWORD rc =
          WinHttpWebSocketShutdown(sound, WINHTTP_WEB_SOCKET_ENDPOINT_TERMINATED_CLOSE_STATUS, nullptr, 0);
      if (rc != NO_ERROR) {
        diag("WebSocket " + websocket_url_for_display(url_) + ": " +
             describe_winhttp_error("WinHttpWebSocketShutdown", rc));
      }
    }
    std::lock_guard lock(link_->mutex);
    link_->drop_user();
  }

  const std::string url_;
  const Handlers handlers_;
  const WebSocketTimeouts timeouts_;
  std::atomic<bool> ran_{false};
  const std::shared_ptr<Link> link_ = std::make_shared<Link>();
  // Set with the link's `open` going false for good, once run() has ended the connection; read without the
  // lock by the workers.
  std::atomic<bool> ended_{false};
};

class WinHttpWebSocketClient final : public WebSocketClient {
 public:
  explicit WinHttpWebSocketClient(const WebSocketTimeouts& timeouts) : timeouts_(timeouts) {}

  std::shared_ptr<WebSocketConnection> create(const std::string& url,
                                              WebSocketConnection::Handlers handlers) override {
    return std::make_shared<WinHttpConnection>(url, std::move(handlers), timeouts_);
  }

 private:
  WebSocketTimeouts timeouts_;
};

}  // namespace

std::unique_ptr<WebSocketClient> create_websocket_client(const WebSocketTimeouts& timeouts) {
  return std::make_unique<WinHttpWebSocketClient>(timeouts);
}

}  // namespace quillane::win32

namespace quillane {

std::unique_ptr<WebSocketClient> WebSocketClient::Create() {
  return win32::create_websocket_client(win32::WebSocketTimeouts{});
}

}  // namespace quillane
