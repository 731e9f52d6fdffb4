#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillane {

// Where a ws:// or wss:// URL points, split the way an HTTP client needs it.
struct WebSocketTarget {
  bool secure = false;
  // Without the brackets of an IPv6 literal.
  std::string host;
  std::uint16_t port = 0;
  // The request target: path and query exactly as the URL holds them (the relay URL that the service puts
  // unescaped into its own query keeps its ":" and "/"), "/" when the URL has no path. Only bytes that cannot
  // stand in an HTTP request line (controls, space, non-ASCII) are percent-encoded, so a CR LF in a value can
  // never start a header of its own.
  std::string request_target;
};

// No value unless the URL is ws:// or wss:// (any letter case) with a host and, if a port is given, a port
// from 1 to 65535; an empty port means the scheme's default (80, 443).
[[nodiscard]] std::optional<WebSocketTarget> parse_websocket_url(std::string_view url);

// The URL up to its query, for diagnostics: the query carries the account and PC identifiers.
[[nodiscard]] std::string websocket_url_for_display(std::string_view url);

}  // namespace quillane
