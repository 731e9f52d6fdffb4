#include "platform/websocket.h"

#include <windows.h>

#include <winhttp.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/websocket_url.h"
#include "platform/win32/internet_handle.h"
#include "platform/win32/websocket_client.h"
#include "platform/win32/wide.h"
#include "shared/diag.h"

namespace quillane::win32 {
namespace {

// Wine hands some failures of an open WebSocket over as the socket's own codes.
constexpr DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT
constexpr DWORD kSocketReset = 10054;     // WSAECONNRESET

// WinHTTP's own codes have no text in the system message table; these are the ones a PC meets in the field.
std::string error_text(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
    case kSocketTimedOut:
      return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "host name not resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case kSocketReset:
      return "connection reset or closed";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "TLS failure (untrusted or mismatched certificate)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "invalid server response";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "cancelled";
    default:
      return "error " + std::to_string(error);
  }
}

std::string describe(std::string_view call, DWORD error) {
  return std::string(call) + " failed: " + error_text(error) + " (" + std::to_string(error) + ")";
}

constexpr DWORD kReceiveChunk = 64 * 1024;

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
      ~Release() { self.release(); }
    } release{*this};

    std::string error = open_socket();
    if (!error.empty()) {
      report_error(error);
      return RunOutcome::failed;
    }
    {
      std::lock_guard lock(send_mutex_);
      open_ = true;
    }
    // on_open may send at once (the PC-info message), so senders are let in first.
    if (handlers_.on_open) handlers_.on_open(*this);
    return receive_until_end();
  }

  bool send(const std::string& text) override {
    std::lock_guard lock(send_mutex_);
    if (!open_) return false;
    // WinHTTP takes the buffer as non-const but only reads it.
    DWORD rc = WinHttpWebSocketSend(socket_.get(), WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                                    const_cast<char*>(text.data()), static_cast<DWORD>(text.size()));
    if (rc != NO_ERROR) {
      // A send that failed part-way may have left half a frame on the wire; another frame after it would be
      // read as garbage, so this connection sends nothing more. Its receive side ends on its own.
      open_ = false;
      diag("WebSocket " + websocket_url_for_display(url_) + ": " + describe("WinHttpWebSocketSend", rc));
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

    session_.reset(WinHttpOpen(L"Quillane", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) return describe("WinHttpOpen", GetLastError());
    if (!WinHttpSetTimeouts(session_.get(), timeouts_.resolve_ms, timeouts_.connect_ms, timeouts_.send_ms,
                            timeouts_.handshake_ms)) {
      return describe("WinHttpSetTimeouts", GetLastError());
    }
    connection_.reset(WinHttpConnect(session_.get(), to_wide(target->host).c_str(), target->port, 0));
    if (!connection_) return describe("WinHttpConnect", GetLastError());

    // Escaping off: the request target goes out byte for byte as the URL gave it (already safe for a request
    // line). WINHTTP_FLAG_SECURE with no security flags: the chain, host name and dates are all checked.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (target->secure) flags |= WINHTTP_FLAG_SECURE;
    request_.reset(WinHttpOpenRequest(connection_.get(), L"GET", to_wide(target->request_target).c_str(),
                                      nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request_) return describe("WinHttpOpenRequest", GetLastError());
    // The wait for the reply's headers has a time-out of its own, apart from the receive time-out.
    DWORD handshake = static_cast<DWORD>(timeouts_.handshake_ms);
    if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &handshake,
                          sizeof(handshake))) {
      return describe("WinHttpSetOption(response time-out)", GetLastError());
    }
    if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) {
      return describe("WinHttpSetOption(upgrade to WebSocket)", GetLastError());
    }
    if (!WinHttpSendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0)) {
      return describe("WinHttpSendRequest", GetLastError());
    }
    return complete_upgrade();
  }

  std::string complete_upgrade() {
    if (!WinHttpReceiveResponse(request_.get(), nullptr)) {
      return describe("WinHttpReceiveResponse", GetLastError());
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return describe("WinHttpQueryHeaders(status)", GetLastError());
    }
    if (status != HTTP_STATUS_SWITCH_PROTOCOLS) {
      return "the server refused the upgrade with HTTP status " + std::to_string(status);
    }
    // An open connection may stay silent for hours while nobody watches the PC. Whatever the WebSocket handle
    // takes over from its request, the wait for the next message must not end by a time-out; the send
    // time-out stays and catches a dead peer.
    DWORD endless = 0;
    if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &endless, sizeof(endless))) {
      return describe("WinHttpSetOption(receive time-out)", GetLastError());
    }
    HINTERNET socket = WinHttpWebSocketCompleteUpgrade(request_.get(), 0);
    if (socket == nullptr) return describe("WinHttpWebSocketCompleteUpgrade", GetLastError());
    std::lock_guard lock(send_mutex_);
    socket_.reset(socket);
    // The WebSocket handle carries the connection on its own from here.
    request_.reset();
    return std::string();
  }

  RunOutcome receive_until_end() {
    std::vector<char> buffer(kReceiveChunk);
    std::string message;
    for (;;) {
      DWORD read = 0;
      WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
      DWORD rc = WinHttpWebSocketReceive(socket_.get(), buffer.data(), kReceiveChunk, &read, &type);
      if (rc != NO_ERROR) {
        stop_senders();
        report_error(describe("WinHttpWebSocketReceive", rc));
        // No close frame came: the standard code for a connection that broke off.
        if (handlers_.on_close) {
          handlers_.on_close(*this, WINHTTP_WEB_SOCKET_ABORTED_CLOSE_STATUS, std::string());
        }
        return RunOutcome::ended;
      }
      switch (type) {
        case WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE:
          message.append(buffer.data(), read);
          break;
        case WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE:
          message.append(buffer.data(), read);
          if (handlers_.on_message) handlers_.on_message(*this, message);
          message.clear();
          break;
        case WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE:
          break;
        case WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE:
          diag("WebSocket " + websocket_url_for_display(url_) + ": binary message ignored");
          break;
        case WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE:
          return close_received();
      }
    }
  }

  RunOutcome close_received() {
    USHORT status = WINHTTP_WEB_SOCKET_EMPTY_CLOSE_STATUS;
    char reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH];
    DWORD reason_size = 0;
    DWORD rc = WinHttpWebSocketQueryCloseStatus(socket_.get(), &status, reason, sizeof(reason), &reason_size);
    if (rc != NO_ERROR) {
      status = WINHTTP_WEB_SOCKET_EMPTY_CLOSE_STATUS;
      reason_size = 0;
    }
    {
      // The answering close frame is the last frame this side sends; senders are shut out before it goes.
      std::lock_guard lock(send_mutex_);
      bool healthy = open_;
      open_ = false;
      ended_ = true;
      if (healthy) {
        rc = WinHttpWebSocketClose(socket_.get(), status, nullptr, 0);
        if (rc != NO_ERROR) {
          diag("WebSocket " + websocket_url_for_display(url_) + ": " + describe("WinHttpWebSocketClose", rc));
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
    std::lock_guard lock(send_mutex_);
    open_ = false;
    ended_ = true;
  }

  // Closes every handle, the WebSocket first. Under the send lock, so no sender is inside WinHTTP meanwhile.
  void release() {
    std::lock_guard lock(send_mutex_);
    open_ = false;
    ended_ = true;
    socket_.reset();
    request_.reset();
    connection_.reset();
    session_.reset();
  }

  const std::string url_;
  const Handlers handlers_;
  const WebSocketTimeouts timeouts_;
  std::atomic<bool> ran_{false};

  // Serialises the frames of all senders and guards open_ and the WebSocket handle against run()'s ending.
  std::mutex send_mutex_;
  bool open_ = false;
  // Set with open_ going false for good, never by a failed send; read without the lock by the workers.
  std::atomic<bool> ended_{false};

  // Only run() opens and closes these; the receive loop reads socket_ without the lock, as WinHTTP allows one
  // receive beside one send.
  InternetHandle session_;
  InternetHandle connection_;
  InternetHandle request_;
  InternetHandle socket_;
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
