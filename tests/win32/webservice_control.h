#pragma once

#include <string>

#include "shared/jsonform.h"

namespace quillane::testing {

// The control port of the stand-in web service (console/webservice.py) that run_with_webservice.py
// starts beside a test program: scripts replies and reads what the stand-ins recorded. Servers are named
// "good", "untrusted" and "wronghost". Every call throws std::runtime_error when the control exchange fails,
// which fails the test that made it.
class WebServiceControl {
 public:
  // Reads the port from QUILLANE_TEST_CONTROL_PORT.
  static WebServiceControl FromEnvironment();

  [[nodiscard]] std::string base_url(const std::string& server) const;
  // `script` is the reply as webservice.Script takes it, with "endpoint" naming the file ("login.php").
  void script(const std::string& server, const Json& script) const;
  // Forgets the server's scripts and recorded requests.
  void reset(const std::string& server) const;
  // [{"path", "endpoint", "method", "content_type", "members": [[name, value], ...], "body_hex"}, ...]
  [[nodiscard]] Json requests(const std::string& server) const;
  // {"connections": n, "handshake_failures": n, "requests": n}
  [[nodiscard]] Json stats(const std::string& server) const;

 private:
  explicit WebServiceControl(int port) : port_(port) {}
  Json call(const wchar_t* verb, const std::string& path, const std::string& body) const;

  int port_;
};

// A variable of the test environment; throws std::runtime_error when it is missing.
[[nodiscard]] std::string test_environment(const char* name);

}  // namespace quillane::testing
