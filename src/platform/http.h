#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace quillane {

// The longest reply body a call reads, far above the largest reply of the web service; a longer one is a
// call failure, so a server that keeps sending cannot grow the process's memory without bound.
inline constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

struct HttpReply {
  int status = 0;
  // Read only when the status is 200; empty otherwise.
  std::string body;
};

// One blocking HTTPS POST at a time per call; safe to call from any thread.
class Http {
 public:
  virtual ~Http() = default;

  // POSTs `form_body` (already form-encoded) as application/x-www-form-urlencoded to the absolute https URL.
  // The server certificate is verified by the standard checks (chain to a trusted root, host name); nothing
  // turns them off. Redirects are not followed: a 3xx reply comes back as its status, like any status but
  // 200. No value for a call failure: a URL that is not https, no connection, a failed handshake or
  // certificate check, a transfer that breaks off (a body shorter than its Content-Length included), a body
  // longer than kMaxBodyBytes, or a time-out (15 s to resolve or connect, 30 s to send or to wait for the
  // reply). The implementation reports each failure once, as one diagnostic line that names the failed call
  // and its error.
  [[nodiscard]] virtual std::optional<HttpReply> post_form(const std::string& url,
                                                           const std::string& form_body) = 0;

  static std::unique_ptr<Http> Create();
};

}  // namespace quillane
