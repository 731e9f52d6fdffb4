// The WinHTTP WebSocket client against the stand-in relays that run_with_relays.py starts beside this
// program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto.h"
#include "platform/websocket.h"
#include "platform/win32/websocket_client.h"
#include "relay_control.h"
#include "shared/jsonform.h"
#include "websocket_session.h"

namespace quillane::win32 {
namespace {

using testing::Event;
using testing::RelayControl;
using testing::Session;
using RunOutcome = WebSocketConnection::RunOutcome;

// A JSON object text of exactly `size` bytes, `fill` repeated in its padding (a multi-byte character lands
// on every buffer boundary sooner or later).
std::string json_of_size(const Json& head, std::size_t size, const std::string& fill = "x") {
  Json value = head;
  value["pad"] = "";
  std::string text = value.dump();
  std::string pad;
  while (text.size() + pad.size() + fill.size() <= size) pad += fill;
  while (text.size() + pad.size() < size) pad += "x";
  value["pad"] = pad;
  return value.dump();
}

std::string hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* relay : {"trusted", "untrusted", "plain"}) control.reset(relay);
  }

  // The relay's one accepted connection of this case.
  int only_connection(const std::string& relay) {
    Json records = control.connections(relay, 1);
    EXPECT_EQ(records.size(), 1u);
    return records.at(0).at("id").get<int>();
  }

  // Ends a session that the case left open, so its thread can be joined.
  void end(Session& session, const std::string& relay, int id) {
    control.close(relay, id, 1000, "");
    EXPECT_EQ(session.wait_end(), RunOutcome::ended);
  }

  RelayControl control = RelayControl::FromEnvironment();
  std::unique_ptr<WebSocketClient> client = WebSocketClient::Create();
};

TEST_F(WebSocketTest, OpensAndCarriesTextEachWayUnchanged) {
  Session session(*client, control.url("trusted", "/relay"));
  ASSERT_TRUE(session.wait_open());
  int id = only_connection("trusted");

  const std::vector<std::string> outbound = {
      R"({"action": "sendpcinfo", "pcinfo": {"version": "2024.08.26"}})",
      "{\"title\": \"\xC3\xA9t\xC3\xA9 \xE2\x9C\x93\"}", ""};
  for (const std::string& text : outbound) EXPECT_TRUE(session.connection->send(text));
  Json seen = control.connection("trusted", id, outbound.size(), false, true);
  ASSERT_EQ(seen.at("messages").size(), outbound.size());
  for (std::size_t i = 0; i < outbound.size(); ++i) {
    EXPECT_EQ(seen["messages"][i]["text"], outbound[i]);
    EXPECT_FALSE(seen["messages"][i]["binary"].get<bool>()) << "sent as a binary frame";
  }

  const std::vector<std::string> inbound = {R"({"action": "pctoken", "userhash": "42", "pctoken": 5})",
                                            "{\"message\": \"<b>caf\xC3\xA9</b>\"}"};
  for (const std::string& text : inbound) control.send("trusted", id, text);
  EXPECT_EQ(session.wait_messages(inbound.size()), inbound);

  // Only what the handshake needs goes out: the client adds no headers of its own.
  const std::set<std::string> handshake = {
      "host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version", "user-agent"};
  for (const auto& header : seen.at("headers")) {
    std::string name = header.at(0).get<std::string>();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(handshake.count(name)) << "unexpected header " << header.dump();
  }
  end(session, "trusted", id);
  EXPECT_EQ(session.kinds(), (std::vector<std::string>{"open", "message", "message", "close"}));
}

// WinHTTP hands a long message over in pieces; each must reach on_message once and whole, also when the relay
// itself sends it in fragments, and the next message must not pick up any of its bytes.
TEST_F(WebSocketTest, ReassemblesLongMessagesFromTheirFragments) {
  struct Case {
    std::string text;
    std::size_t fragment;  // characters per frame at the relay; 0 sends one frame
  };
  const std::string check_mark = "\xE2\x9C\x93";
  const std::vector<Case> cases = {
      {json_of_size({{"action", "cmdcommand"}}, 150 * 1024), 0},
      {json_of_size({{"action", "cmdcommand"}, {"n", 2}}, 150 * 1024, check_mark), 0},
      {json_of_size({{"action", "cmdcommand"}, {"n", 3}}, 150 * 1024, check_mark), 10000},
      {R"({"action": "setisviewing"})", 0},
      // Around a power-of-two size, where a receive buffer ends exactly with the message or one byte short.
      {json_of_size({{"action", "cmdcommand"}, {"n", 5}}, 64 * 1024), 0},
      {json_of_size({{"action", "cmdcommand"}, {"n", 6}}, 64 * 1024 + 1, check_mark), 0},
      {"", 0},
  };
  Session session(*client, control.url("trusted", "/relay"));
  ASSERT_TRUE(session.wait_open());
  int id = only_connection("trusted");
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    control.send("trusted", id, c.text, c.fragment);
    expected.push_back(c.text);
  }
  std::vector<std::string> got = session.wait_messages(cases.size());
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].size(), expected[i].size()) << "message " << i;
    EXPECT_TRUE(got[i] == expected[i]) << "message " << i << " differs";
  }
  end(session, "trusted", id);
}

TEST_F(WebSocketTest, ConcurrentSendsArriveWholeAndInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  Session session(*client, control.url("trusted", "/relay"));
  ASSERT_TRUE(session.wait_open());
  int id = only_connection("trusted");

  auto text_of = [](int thread, int seq) {
    std::size_t size =
        1 + (static_cast<std::size_t>(seq) * 7919 + static_cast<std::size_t>(thread) * 104729) % (150 * 1024);
    return json_of_size({{"thread", thread}, {"seq", seq}}, std::max<std::size_t>(size, 64));
  };
  std::unique_ptr<Crypto> crypto = Crypto::Create();
  std::map<std::string, std::pair<int, int>> origin;  // digest -> (thread, seq)
  for (int t = 0; t < kThreads; ++t) {
    for (int s = 0; s < kPerThread; ++s) origin[hex(crypto->sha256(text_of(t, s)).value())] = {t, s};
  }
  ASSERT_EQ(origin.size(), static_cast<std::size_t>(kThreads * kPerThread));

  std::vector<std::thread> senders;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each worker holds the connection as the service's workers do.
    senders.emplace_back([t, &failures, &text_of, connection = session.connection] {
      for (int s = 0; s < kPerThread; ++s) failures[t] += connection->send(text_of(t, s)) ? 0 : 1;
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));

  Json seen = control.connection("trusted", id, kThreads * kPerThread, false, false, 60);
  ASSERT_EQ(seen.at("messages").size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (const Json& m : seen["messages"]) {
    ASSERT_TRUE(m.at("valid_json").get<bool>()) << "a frame arrived torn or mixed: " << m.dump();
    auto found = origin.find(m.at("sha256").get<std::string>());
    ASSERT_NE(found, origin.end()) << "a message arrived that no thread sent: " << m.dump();
    auto [thread, seq] = found->second;
    EXPECT_EQ(seq, next[thread]) << "thread " << thread << " out of order";
    next[thread] = seq + 1;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
  end(session, "trusted", id);
}

TEST_F(WebSocketTest, EndsWhenTheRelayEndsTheConnection) {
  struct Case {
    const char* name;
    bool drop;  // TCP gone without a close frame
    int code;
    std::string reason;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"normal close", false, 1000, "", {"open", "close"}},
      {"close with code and reason", false, 4001, "relay restarting", {"open", "close"}},
      {"going away", false, 1001, "", {"open", "close"}},
      {"dropped", true, 1006, "", {"open", "error", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control.reset("trusted");
    Session session(*client, control.url("trusted", "/relay"));
    ASSERT_TRUE(session.wait_open());
    int id = only_connection("trusted");
    // A worker keeps its own hold on the connection beyond run().
    std::shared_ptr<WebSocketConnection> worker_hold = session.connection;
    EXPECT_FALSE(worker_hold->ended()) << "open";

    if (c.drop) {
      control.drop("trusted", id);
    } else {
      control.close("trusted", id, c.code, c.reason);
    }
    EXPECT_EQ(session.wait_end(), RunOutcome::ended);
    EXPECT_TRUE(worker_hold->ended());
    EXPECT_EQ(session.kinds(), c.kinds);
    Event last = session.events().back();
    EXPECT_EQ(last.status, c.code);
    EXPECT_EQ(last.text, c.reason);
    if (!c.drop) {
      // The relay got the answering close frame with the same code: the closing handshake completed.
      EXPECT_EQ(control.connection("trusted", id, 0, true).at("close_code"), c.code);
    }

    bool sent = true;
    std::thread worker([&] { sent = worker_hold->send(R"({"action": "setpcisalive"})"); });
    worker.join();
    EXPECT_FALSE(sent) << "a send after the connection ended";
  }
}

TEST_F(WebSocketTest, AnAttemptThatCannotOpenReportsAnErrorAndFails) {
  struct Case {
    const char* name;
    std::string relay;    // empty: no relay is involved
    std::string refusal;  // how the relay refuses, if it does
    std::string url;      // used when no relay is involved
    bool relay_sees_attempt;
  };
  const Case cases[] = {
      {"handshake refused with 503", "trusted", "reject", "", true},
      {"listening socket closed", "plain", "unlisten", "", false},
      {"certificate of an untrusted CA", "untrusted", "", "", false},
      {"not a WebSocket URL", "", "", "https://localhost/relay", false},
      {"port out of range", "", "", "ws://localhost:70000/relay", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.refusal.empty()) control.refuse(c.relay, c.refusal);
    Session session(*client, c.relay.empty() ? c.url : control.url(c.relay, "/relay?source=pcagent"));
    EXPECT_EQ(session.wait_end(), RunOutcome::failed);
    ASSERT_EQ(session.kinds(), std::vector<std::string>{"error"});
    EXPECT_FALSE(session.events()[0].text.empty());
    EXPECT_FALSE(session.connection->send("{}"));
    EXPECT_TRUE(session.connection->ended());
    if (!c.relay.empty()) {
      Json records = control.connections(c.relay, 0);
      EXPECT_EQ(records.size(), c.relay_sees_attempt ? 1u : 0u);
      for (const Json& r : records) EXPECT_FALSE(r.at("accepted").get<bool>());
      control.reset(c.relay);
    }
  }
}

TEST_F(WebSocketTest, AsksForThePathAndQueryExactlyAsGiven) {
  struct Case {
    std::string relay;
    std::string given;
    std::string seen;
  };
  const std::string wsurl = control.url("trusted", "/relay");
  const std::vector<Case> cases = {
      {"trusted",
       "/relay?source=pcagent&userhash=42&ipaddress=10.0.0.5&pchash=9f/b:c=&whatpcid=pchash&wsurl=" + wsurl,
       "/relay?source=pcagent&userhash=42&ipaddress=10.0.0.5&pchash=9f/b:c=&whatpcid=pchash&wsurl=" + wsurl},
      {"plain", "/a/b/?wsurl=ws://localhost:1/x&q=%2F%3A", "/a/b/?wsurl=ws://localhost:1/x&q=%2F%3A"},
      {"trusted", "?source=pcagent&wsurl=wss://localhost", "/?source=pcagent&wsurl=wss://localhost"},
      {"plain", "", "/"},
      {"plain", "/name?v=a b", "/name?v=a%20b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    control.reset(c.relay);
    Session session(*client, control.url(c.relay, c.given));
    ASSERT_TRUE(session.wait_open());
    Json records = control.connections(c.relay, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("path"), c.seen);
    end(session, c.relay, records[0].at("id").get<int>());
  }
}

TEST_F(WebSocketTest, SendsNothingOutsideARun) {
  std::shared_ptr<WebSocketConnection> connection =
      client->create(control.url("plain", "/relay"), WebSocketConnection::Handlers{});
  EXPECT_FALSE(connection->send("{}")) << "a send before the connection opened";
  EXPECT_FALSE(connection->ended()) << "a connection that has not run yet";

  Session session(*client, control.url("plain", "/relay"));
  ASSERT_TRUE(session.wait_open());
  int id = only_connection("plain");
  end(session, "plain", id);
  EXPECT_EQ(session.connection->run(), RunOutcome::failed) << "a second run of one connection";
  EXPECT_EQ(session.kinds(), (std::vector<std::string>{"open", "close", "error"}));
  EXPECT_EQ(control.connections("plain", 1).size(), 1u) << "the second run connected again";
}

TEST_F(WebSocketTest, AHandshakeWithoutAnswerTimesOut) {
  WebSocketTimeouts timeouts;
  timeouts.handshake_ms = 1000;
  std::unique_ptr<WebSocketClient> quick = create_websocket_client(timeouts);
  control.refuse("trusted", "hang");
  Session session(*quick, control.url("trusted", "/relay"));
  EXPECT_EQ(session.wait_end(), RunOutcome::failed);
  EXPECT_EQ(session.kinds(), std::vector<std::string>{"error"});
  Json records = control.connections("trusted", 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].at("status").is_null()) << "the relay answered the handshake after all";
}

// A relay that stops reading fills the TCP window. The send time-out must free the sender, later sends must
// fail at once instead of adding to a frame that is cut off, and the connection must end from this side
// right away, although the relay never closes it, so that the connection loop can go on to its next attempt.
TEST_F(WebSocketTest, AConnectionWhoseSendTimesOutEndsFromThisSide) {
  WebSocketTimeouts timeouts;
  timeouts.send_ms = 1000;
  std::unique_ptr<WebSocketClient> quick = create_websocket_client(timeouts);
  Session session(*quick, control.url("plain", "/relay"));
  ASSERT_TRUE(session.wait_open());
  int id = only_connection("plain");
  control.stall("plain", id);

  const std::string frame = json_of_size({{"action", "screenshot"}}, 150 * 1024);
  int sent = 0;
  // Far more than the socket buffers on both sides hold.
  while (sent < 2000 && session.connection->send(frame)) ++sent;
  auto failed_at = std::chrono::steady_clock::now();
  EXPECT_LT(sent, 2000) << "every send succeeded although the relay read nothing";
  EXPECT_FALSE(session.connection->send(R"({"action": "setpcisalive"})"));

  EXPECT_EQ(session.wait_end(), RunOutcome::ended);
  EXPECT_LT(std::chrono::steady_clock::now() - failed_at, std::chrono::seconds(3))
      << "run() went on waiting after the failed send";
  EXPECT_TRUE(session.connection->ended());
  EXPECT_EQ(session.kinds(), (std::vector<std::string>{"open", "error", "close"}));
  EXPECT_EQ(session.events().back().status, 1006);
  EXPECT_EQ(control.connections("plain", 1).size(), 1u);
}

// A handler that throws ends run() on a sound connection while the receiving thread waits for the next
// message. The relay is told with a close frame (1001, going away), and the receive ends with its answer
// instead of holding the thread and the handles until the relay next sends.
TEST_F(WebSocketTest, AHandlerThatThrowsClosesTheConnectionToTheRelay) {
  struct Thrown {};
  WebSocketConnection::Handlers handlers;
  handlers.on_message = [](WebSocketConnection&, const std::string&) { throw Thrown{}; };
  std::shared_ptr<WebSocketConnection> connection =
      client->create(control.url("plain", "/relay"), std::move(handlers));
  std::future<bool> threw = std::async(std::launch::async, [connection] {
    try {
      (void)connection->run();
    } catch (const Thrown&) {
      return true;
    }
    return false;
  });
  int id = only_connection("plain");
  control.send("plain", id, R"({"action": "setisviewing"})");
  ASSERT_EQ(threw.wait_for(testing::kEventTimeout), std::future_status::ready);
  EXPECT_TRUE(threw.get());
  EXPECT_TRUE(connection->ended());
  EXPECT_FALSE(connection->send("{}"));
  Json record = control.connection("plain", id, 0, /*closed=*/true);
  EXPECT_EQ(record.at("close_code"), 1001) << record.dump();
}

// A peer that goes on sending one message, fragment after fragment, must not grow the process without bound:
// past the limit the connection ends with an error, and nothing of the message reaches on_message.
TEST_F(WebSocketTest, AMessagePastTheLimitEndsTheConnection) {
  Session session(*client, control.url("trusted", "/relay"));
  ASSERT_TRUE(session.wait_open());
  int id = only_connection("trusted");
  control.send("trusted", id, json_of_size({{"action", "cmdcommand"}}, kMaxMessageBytes + 1), 1024 * 1024);

  EXPECT_EQ(session.wait_end(), RunOutcome::ended);
  ASSERT_EQ(session.kinds(), (std::vector<std::string>{"open", "error", "close"}));
  EXPECT_NE(session.events()[1].text.find("longer than " + std::to_string(kMaxMessageBytes) + " bytes"),
            std::string::npos)
      << session.events()[1].text;
  EXPECT_EQ(session.events()[2].status, 1006);
  EXPECT_FALSE(session.connection->send("{}"));
}

}  // namespace
}  // namespace quillane::win32
