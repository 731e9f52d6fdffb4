#include "platform/websocket_url.h"

#include "shared/text.h"

namespace quillane {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view digits, std::uint16_t default_port) {
  if (digits.empty()) return default_port;
  if (digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A request target always starts with "/", also when the URL has no path or only a query.
std::string request_target_of(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  if (text.empty() || text.front() == '?') out += '/';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::optional<WebSocketTarget> parse_websocket_url(std::string_view url) {
  WebSocketTarget target;
  std::string_view rest;
  if (starts_with_ignoring_case(url, "wss://")) {
    target.secure = true;
    rest = url.substr(6);
  } else if (starts_with_ignoring_case(url, "ws://")) {
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }

  std::size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view request =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  std::optional<std::uint16_t> number = parse_port(port, target.secure ? 443 : 80);
  if (!number) return std::nullopt;

  target.host = std::string(host);
  target.port = *number;
  target.request_target = request_target_of(request);
  return target;
}

std::string websocket_url_for_display(std::string_view url) {
  return std::string(url.substr(0, url.find('?')));
}

}  // namespace quillane
