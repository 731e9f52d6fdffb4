#include "platform/websocket_url.h"

#include <gtest/gtest.h>

namespace quillane {
namespace {

struct TargetCase {
  const char* url;
  bool secure;
  const char* host;
  int port;
  const char* request_target;
};

TEST(ParseWebSocketUrl, SplitsHostPortAndKeepsTheRequestTargetAsGiven) {
  const TargetCase cases[] = {
      {"wss://relay.example.com/ws", true, "relay.example.com", 443, "/ws"},
      {"ws://localhost:8080", false, "localhost", 8080, "/"},
      {"ws://localhost:", false, "localhost", 80, "/"},
      {"WSS://Relay-2:9443/a/b", true, "Relay-2", 9443, "/a/b"},
      {"wss://h?source=agent", true, "h", 443, "/?source=agent"},
      // The service's own query: the relay URL sits in it with its ":" and "/" unescaped.
      {"wss://localhost:4443/relay?source=agent&userhash=42&ipaddress=10.0.0.5&pchash=ab/c:d&whatpcid=pchash"
       "&wsurl=wss://localhost:4443/relay",
       true, "localhost", 4443,
       "/relay?source=agent&userhash=42&ipaddress=10.0.0.5&pchash=ab/c:d&whatpcid=pchash"
       "&wsurl=wss://localhost:4443/relay"},
      {"ws://h/p?already=%41%2F&hash=#x", false, "h", 80, "/p?already=%41%2F&hash=#x"},
      {"ws://[::1]:9000/p", false, "::1", 9000, "/p"},
      {"wss://[fe80::2]/", true, "fe80::2", 443, "/"},
      {"ws://h:65535/", false, "h", 65535, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<WebSocketTarget> target = parse_websocket_url(c.url);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->secure, c.secure);
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(target->request_target, c.request_target);
  }
}

TEST(ParseWebSocketUrl, PercentEncodesOnlyBytesThatCannotStandInARequestLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"ws://h/a b", "/a%20b"},
      {"ws://h/?name=x\r\nX-Injected: 1", "/?name=x%0D%0AX-Injected:%201"},
      {"ws://h/?tab=\t&del=\x7F", "/?tab=%09&del=%7F"},
      {"ws://h/caf\xC3\xA9?n=\xE2\x9C\x93", "/caf%C3%A9?n=%E2%9C%93"},
      {"ws://h/~!$&'()*+,;=@[]", "/~!$&'()*+,;=@[]"},
  };
  for (const auto& [url, request_target] : cases) {
    SCOPED_TRACE(url);
    std::optional<WebSocketTarget> target = parse_websocket_url(url);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->request_target, request_target);
  }
}

TEST(ParseWebSocketUrl, RefusesWhatIsNotAWebSocketUrlWithAHostAndPort) {
  const char* const cases[] = {
      "",           "http://h/",    "https://h/",    "ws:/h/",         "ws://",      "ws:///path",
      "ws://:80/",  "ws://h:0/",    "ws://h:65536/", "ws://h:123456/", "ws://h:8o/", "ws://h:-1/",
      "ws://[::1/", "ws://[::1]x/", "ws://[]:80/",   " ws://h/",
  };
  for (const char* url : cases) {
    EXPECT_FALSE(parse_websocket_url(url).has_value()) << url;
  }
}

TEST(WebSocketUrlForDisplay, LeavesTheQueryOut) {
  EXPECT_EQ(websocket_url_for_display("wss://h:1/p?userhash=42&pchash=x"), "wss://h:1/p");
  EXPECT_EQ(websocket_url_for_display("wss://h:1/p"), "wss://h:1/p");
  EXPECT_EQ(websocket_url_for_display("wss://h?x"), "wss://h");
}

}  // namespace
}  // namespace quillane
