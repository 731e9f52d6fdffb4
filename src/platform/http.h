#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quillane {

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
  // turns them off. No value for a call failure: no connection, a failed handshake or certificate check, a
  // transfer that breaks off, a time-out, or a redirect to another scheme. The implementation reports why.
  [[nodiscard]] virtual std::optional<HttpReply> post_form(const std::string& url, const std::string& form_body) = 0;

  static std::unique_ptr<Http> Create();
};

}  // namespace quillane
