#include "platform/http.h"

#include <windows.h>

#include <winhttp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/internet_handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/winhttp_client.h"
#include "platform/win32/winhttp_session.h"
#include "shared/diag.h"

namespace quillane::win32 {
namespace {

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;
};

// Reports the failed WinHTTP call with its error code; the caller answers "no value" at once, so each failure
// is reported exactly once.
std::nullopt_t fail(std::string_view call) {
  diag(describe_winhttp_error(call, GetLastError()));
  return std::nullopt;
}

std::optional<Target> crack_https_url(const std::string& url) {
  std::wstring wide = to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // Non-zero lengths with null buffers ask for pointers into `wide` instead of copies.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    return fail("WinHttpCrackUrl");
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
    diag("HTTP POST refused: the web service URL is not https");
    return std::nullopt;
  }
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  // The query, if any, follows the path directly in the same string.
  if (parts.lpszUrlPath != nullptr) {
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength + parts.dwExtraInfoLength);
  }
  if (target.path.empty()) target.path = L"/";
  return target;
}

// The reply's Content-Length, or no value when it has none (a chunked reply) or the query failed; `failed`
// tells the two apart.
std::optional<DWORD> content_length(HINTERNET request, bool& failed) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  failed = false;
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &value, &size, WINHTTP_NO_HEADER_INDEX)) {
    return value;
  }
  if (GetLastError() != ERROR_WINHTTP_HEADER_NOT_FOUND) {
    failed = true;
    diag(describe_winhttp_error("WinHttpQueryHeaders(Content-Length)", GetLastError()));
  }
  return std::nullopt;
}

class WinHttp final : public Http {
 public:
  explicit WinHttp(const HttpTimeouts& timeouts) : timeouts_(timeouts) {}

  std::optional<HttpReply> post_form(const std::string& url, const std::string& form_body) override {
    std::optional<Target> target = crack_https_url(url);
    if (!target) return std::nullopt;

    // A session per call: no connection, cookie or credential outlives the exchange, and calls from several
    // threads share nothing.
    std::string error;
    InternetHandle session = open_winhttp_session(
        {timeouts_.resolve_ms, timeouts_.connect_ms, timeouts_.send_ms, timeouts_.receive_ms}, error);
    if (!session) {
      diag(error);
      return std::nullopt;
    }
    // A redirected POST would go out again as a GET without its form, possibly to another scheme: a 3xx reply
    // is handed back as its status code instead.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy))) {
      return fail("WinHttpSetOption(redirect policy)");
    }
    // The wait for the reply's headers has a time-out of its own that WinHttpSetTimeouts leaves alone (90 s
    // by default on Windows; under Wine a silent server held the call far past the receive time-out): bound
    // it by the receive time-out as well.
    DWORD response_ms = static_cast<DWORD>(timeouts_.receive_ms);
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                          sizeof(response_ms))) {
      return fail("WinHttpSetOption(receive response time-out)");
    }

    InternetHandle connection(WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
    if (!connection) return fail("WinHttpConnect");
    // WINHTTP_FLAG_SECURE with no security flags set: WinHTTP checks the chain to a trusted root, the host
    // name and the validity dates, and fails the send on any of them.
    InternetHandle request(WinHttpOpenRequest(connection.get(), L"POST", target->path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              WINHTTP_FLAG_SECURE));
    if (!request) return fail("WinHttpOpenRequest");

    const auto size = static_cast<DWORD>(form_body.size());
    // WinHTTP takes the body as a non-const pointer but only reads it.
    void* body = size == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(form_body.data());
    if (!WinHttpSendRequest(request.get(), L"Content-Type: application/x-www-form-urlencoded\r\n",
                            static_cast<DWORD>(-1), body, size, size, 0)) {
      return fail("WinHttpSendRequest");
    }
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return fail("WinHttpReceiveResponse");

    DWORD status = 0;
    DWORD status_size = sizeof(status);
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
      return fail("WinHttpQueryHeaders(status)");
    }
    HttpReply reply;
    reply.status = static_cast<int>(status);
    if (reply.status != 200) return reply;
    if (!read_body(request.get(), reply.body)) return std::nullopt;
    return reply;
  }

 private:
  static bool read_body(HINTERNET request, std::string& body) {
    // A reply that announces more than the limit is refused before anything is read.
    bool failed = false;
    std::optional<DWORD> length = content_length(request, failed);
    if (failed) return false;
    if (length && *length > kMaxBodyBytes) return too_long();
    char buffer[16 * 1024];
    for (;;) {
      DWORD read = 0;
      if (!WinHttpReadData(request, buffer, sizeof(buffer), &read)) {
        diag(describe_winhttp_error("WinHttpReadData", GetLastError()));
        return false;
      }
      if (read == 0) break;
      // A chunked reply has no length to check up front; one that goes on past the limit ends here.
      if (body.size() + read > kMaxBodyBytes) return too_long();
      body.append(buffer, read);
    }
    // A connection closed before the announced length is a transfer that broke off, not a shorter reply.
    if (length && *length != body.size()) {
      diag("HTTP POST failed: the reply ended after " + std::to_string(body.size()) + " of " +
           std::to_string(*length) + " bytes");
      return false;
    }
    return true;
  }

  static bool too_long() {
    diag("HTTP POST failed: the reply is longer than " + std::to_string(kMaxBodyBytes) + " bytes");
    return false;
  }

  HttpTimeouts timeouts_;
};

}  // namespace

std::unique_ptr<Http> create_winhttp(const HttpTimeouts& timeouts) {
  return std::make_unique<WinHttp>(timeouts);
}

}  // namespace quillane::win32

namespace quillane {

std::unique_ptr<Http> Http::Create() { return win32::create_winhttp(win32::HttpTimeouts{}); }

}  // namespace quillane
