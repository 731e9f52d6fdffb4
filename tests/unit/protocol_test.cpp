#include "service/protocol.h"

#include <gtest/gtest.h>

#include "fakes/fake_service.h"
#include "service/messages.h"
#include "shared/failure.h"

namespace quillane {
namespace {

using testing::DiagCapture;
using testing::FakeService;
using testing::open_connection;

// ---- inbound messages -------------------------------------------------------------------------------------

enum class Effect { none, dropped_with_diagnostic, token_set, viewing, ping, kill, command };

struct MessageCase {
  const char* name;
  std::string text;
  Effect effect;
  // The new token, the pid handed to the kill, or (for commands) nothing: the command is the whole message.
  Json handed = nullptr;
};

// Arrays nested `depth` deep: "[[...]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string token_message(const std::string& token) {
  return R"({"action": "pctoken", "userhash": "123", "pctoken": )" + token + "}";
}

// The record holds userhash "123" and token "tok".
const MessageCase kMessageCases[] = {
    {"not JSON", "setisviewing", Effect::dropped_with_diagnostic},
    {"cut short", R"({"action": "setisviewing", "userhash": "123")", Effect::dropped_with_diagnostic},
    {"an array", R"(["setisviewing", "123", "tok"])", Effect::dropped_with_diagnostic},
    {"a string", R"("setisviewing")", Effect::dropped_with_diagnostic},
    {"no action", R"({"userhash": "123", "pctoken": "tok"})", Effect::dropped_with_diagnostic},
    {"no userhash", R"({"action": "setisviewing", "pctoken": "tok"})", Effect::dropped_with_diagnostic},
    {"no pctoken", R"({"action": "setisviewing", "userhash": "123"})", Effect::dropped_with_diagnostic},
    {"pctoken message without pctoken", R"({"action": "pctoken", "userhash": "123"})",
     Effect::dropped_with_diagnostic},
    {"unknown action without pctoken", R"({"action": "hello", "userhash": "123"})",
     Effect::dropped_with_diagnostic},

    {"other account", R"({"action": "setisviewing", "userhash": "999", "pctoken": "tok"})", Effect::none},
    {"userhash as its number", R"({"action": "setisviewing", "userhash": 123, "pctoken": "tok"})",
     Effect::viewing},
    {"userhash as another number", R"({"action": "setisviewing", "userhash": 1234, "pctoken": "tok"})",
     Effect::none},
    {"userhash as a fraction", R"({"action": "setisviewing", "userhash": 123.0, "pctoken": "tok"})",
     Effect::none},
    {"userhash null", R"({"action": "setisviewing", "userhash": null, "pctoken": "tok"})", Effect::none},
    {"userhash with a blank", R"({"action": "setisviewing", "userhash": "123 ", "pctoken": "tok"})",
     Effect::none},

    {"pctoken sets a number as it came", R"({"action": "pctoken", "userhash": "123", "pctoken": 5})",
     Effect::token_set, Json(5)},
    {"pctoken sets an object", R"({"action": "pctoken", "userhash": 123, "pctoken": {"k": [1, "x"]}})",
     Effect::token_set, Json::parse(R"({"k": [1, "x"]})")},
    {"pctoken for another account", R"({"action": "pctoken", "userhash": "999", "pctoken": "new"})",
     Effect::none},

    {"setisviewing", R"({"action": "setisviewing", "userhash": "123", "pctoken": "tok"})", Effect::viewing},
    {"setisviewing, wrong token", R"({"action": "setisviewing", "userhash": "123", "pctoken": "TOK"})",
     Effect::none},
    {"pingfrompc", R"({"action": "pingfrompc", "userhash": "123", "pctoken": "tok"})", Effect::ping},
    {"pingfrompc, wrong token", R"({"action": "pingfrompc", "userhash": "123", "pctoken": ""})",
     Effect::none},
    {"killprocess, number", R"({"action": "killprocess", "userhash": "123", "pctoken": "tok", "pid": 4242})",
     Effect::kill, Json(4242)},
    {"killprocess, text", R"({"action": "killprocess", "userhash": "123", "pctoken": "tok", "pid": "4242"})",
     Effect::kill, Json("4242")},
    {"killprocess without pid", R"({"action": "killprocess", "userhash": "123", "pctoken": "tok"})",
     Effect::dropped_with_diagnostic},
    {"killprocess, wrong token", R"({"action": "killprocess", "userhash": "123", "pctoken": 1})",
     Effect::none},
    {"cmdcommand",
     R"({"action": "cmdcommand", "userhash": "123", "pctoken": "tok", "command": "cmdsetvolume",)"
     R"( "data": {"volumevalue": 0.5}})",
     Effect::command},
    {"cmdcommand without data",
     R"({"action": "cmdcommand", "userhash": "123", "pctoken": "tok",)"
     R"( "command": "cmdstopmacro"})",
     Effect::command},
    {"cmdcommand, wrong token",
     R"({"action": "cmdcommand", "userhash": "123", "pctoken": "to",)"
     R"( "command": "cmdpoweroff"})",
     Effect::none},

    {"unknown action", R"({"action": "cmdpoweroff", "userhash": "123", "pctoken": "tok"})", Effect::none},
    {"empty action", R"({"action": "", "userhash": "123", "pctoken": "tok"})", Effect::none},
    {"action as a number", R"({"action": 3, "userhash": "123", "pctoken": "tok"})", Effect::none},
    // The message object is the first level.
    {"pctoken nested to the limit", token_message(nested(31)), Effect::token_set, Json::parse(nested(31))},
    {"pctoken nested one level too deep", token_message(nested(32)), Effect::dropped_with_diagnostic},
    {"pctoken nested 10,000 deep", token_message(nested(10000)), Effect::dropped_with_diagnostic},
    {"another member nested too deep",
     R"({"action": "setisviewing", "userhash": "123", "pctoken": "tok", "x": )" + nested(40) + "}",
     Effect::dropped_with_diagnostic},
    {"brackets inside a text are no nesting", token_message('"' + std::string(100, '[') + R"(\"{")"),
     Effect::token_set, Json(std::string(100, '[') + "\"{")},
    // A string token's JSON text is its characters and two quotes.
    {"pctoken at the size limit", token_message('"' + std::string(kMaxTokenJsonBytes - 2, 't') + '"'),
     Effect::token_set, Json(std::string(kMaxTokenJsonBytes - 2, 't'))},
    {"pctoken one byte past the limit", token_message('"' + std::string(kMaxTokenJsonBytes - 1, 't') + '"'),
     Effect::dropped_with_diagnostic},
    {"pctoken of a megabyte", token_message('"' + std::string(1 << 20, 't') + '"'),
     Effect::dropped_with_diagnostic},
    {"another message carrying a token past the limit",
     R"({"action": "setisviewing", "userhash": "123", "pctoken": ")" + std::string(kMaxTokenJsonBytes, 't') +
         "\"}",
     Effect::dropped_with_diagnostic},
    {"any layout", "\r\n{ \"pctoken\" :\"tok\",\n\t\"action\":\"setisviewing\" , \"userhash\":\"123\" }\r\n",
     Effect::viewing},
};

TEST(OnMessage, EachMessageHasExactlyItsEffect) {
  for (const MessageCase& c : kMessageCases) {
    FakeService s;
    s.gv.userhash.set("123");
    s.gv.pctoken.set(Json("tok"));
    const double start = s.fake.clock.now();
    s.fake.clock.advance(10);
    const double now = s.fake.clock.now();
    auto connection = open_connection();
    DiagCapture diags;

    on_message(s.ctx, *connection, c.text);

    EXPECT_EQ(diags.lines().size(), c.effect == Effect::dropped_with_diagnostic ? 1u : 0u) << c.name;
    EXPECT_EQ(s.gv.pctoken.get(), c.effect == Effect::token_set ? c.handed : Json("tok")) << c.name;
    EXPECT_EQ(s.gv.lastupdatefromserver.load(), c.effect == Effect::viewing ? now : start) << c.name;
    EXPECT_EQ(s.gv.endping.load(), c.effect == Effect::ping ? now : start) << c.name;
    EXPECT_EQ(s.kills, c.effect == Effect::kill ? std::vector<Json>{c.handed} : std::vector<Json>{})
        << c.name;
    EXPECT_EQ(s.commands,
              c.effect == Effect::command ? std::vector<Json>{Json::parse(c.text)} : std::vector<Json>{})
        << c.name;
    EXPECT_TRUE(connection->sent().empty()) << c.name << ": nothing is answered";
  }
}

TEST(OnMessage, AFailureWhileHandlingDropsThatMessageOnly) {
  FakeService s;
  s.gv.userhash.set("123");
  s.ctx.cmdcommand = [](const Json&) { throw Failure("the dispatcher broke"); };
  auto connection = open_connection();
  DiagCapture diags;
  on_message(s.ctx, *connection,
             R"({"action": "cmdcommand", "userhash": "123", "pctoken": "", "command": "x"})");
  ASSERT_EQ(diags.lines().size(), 1u);
  EXPECT_NE(diags.lines()[0].find("the dispatcher broke"), std::string::npos) << diags.lines()[0];

  s.fake.clock.advance(5);
  on_message(s.ctx, *connection, R"({"action": "setisviewing", "userhash": "123", "pctoken": ""})");
  EXPECT_EQ(s.gv.lastupdatefromserver.load(), s.fake.clock.now());
}

TEST(OnMessage, TheTokenFromTheRelayGovernsLaterMessagesAndTheOutbound) {
  FakeService s;
  s.gv.userhash.set("123");
  auto connection = open_connection();
  // Until the relay has sent a token, the empty string is the token.
  EXPECT_EQ(updatescreentime_message(s.gv),
            R"({"action": "updatescreentime", "pctoken": "", "userhash": "123"})");
  s.fake.clock.advance(1);
  on_message(s.ctx, *connection, R"({"action": "setisviewing", "userhash": "123", "pctoken": ""})");
  EXPECT_EQ(s.gv.lastupdatefromserver.load(), s.fake.clock.now());

  on_message(s.ctx, *connection, R"({"action": "pctoken", "userhash": "123", "pctoken": "T1"})");
  s.fake.clock.advance(1);
  on_message(s.ctx, *connection, R"({"action": "setisviewing", "userhash": "123", "pctoken": ""})");
  EXPECT_EQ(s.gv.lastupdatefromserver.load(), s.fake.clock.now() - 1) << "the empty token no longer passes";
  on_message(s.ctx, *connection, R"({"action": "setisviewing", "userhash": "123", "pctoken": "T1"})");
  EXPECT_EQ(s.gv.lastupdatefromserver.load(), s.fake.clock.now());
  EXPECT_EQ(updatescreentime_message(s.gv),
            R"({"action": "updatescreentime", "pctoken": "T1", "userhash": "123"})");
}

// ---- token test -------------------------------------------------------------------------------------------

TEST(CheckPcToken, ComparesKindAndValue) {
  const struct {
    const char* stored;
    const char* carried;
    bool equal;
  } cases[] = {
      {R"("")", R"("")", true},
      {R"("tok")", R"("tok")", true},
      {R"("tok")", R"("TOK")", false},
      {R"("tok")", R"("tok ")", false},
      {R"("5")", "5", false},
      {"5", R"("5")", false},
      {"1", "1.0", true},
      {"1.0", "1", true},
      {"-3", "-3", true},
      {"5", "6", false},
      {"1.5", "1.25", false},
      {"true", "true", true},
      {"true", "1", false},
      {"null", "null", true},
      {"null", R"("")", false},
      {R"({"a": 1, "b": [2]})", R"({"b": [2], "a": 1})", true},
      {R"({"a": 1})", R"({"a": 1.0})", true},
      {R"({"a": 1})", R"({"a": "1"})", false},
      {"[1, 2]", "[2, 1]", false},
  };
  for (const auto& c : cases) {
    GlobalVars gv{0};
    gv.pctoken.set(Json::parse(c.stored));
    EXPECT_EQ(checkpctoken(gv, Json::parse(c.carried)), c.equal) << c.stored << " vs " << c.carried;
  }
}

// ---- viewer presence --------------------------------------------------------------------------------------

TEST(CheckAppPcAlive, PresentUpToTwoSecondsAndWhenTheClockWentBack) {
  const struct {
    double since_last;
    bool present;
  } cases[] = {
      {0, true}, {1.5, true}, {2.0, true}, {2.001, false}, {60, false}, {-0.5, true}, {-3600, true},
  };
  for (const auto& c : cases) {
    FakeService s;
    const double last = s.fake.clock.now();
    s.gv.lastupdatefromserver = last;
    s.fake.clock.set_wall(last + c.since_last);
    EXPECT_EQ(checkapppcalive(s.gv, s.fake.platform), c.present) << c.since_last;
  }
}

TEST(CheckAppPcAlive, SetIsViewingRenewsPresenceAndItLapsesJustAfterTwoSeconds) {
  FakeService s;
  s.gv.userhash.set("u");
  auto connection = open_connection();
  // The record's creation counts as the last renewal.
  s.fake.clock.advance(2.0);
  EXPECT_TRUE(checkapppcalive(s.gv, s.fake.platform));
  s.fake.clock.advance(0.25);
  EXPECT_FALSE(checkapppcalive(s.gv, s.fake.platform));

  on_message(s.ctx, *connection, R"({"action": "setisviewing", "userhash": "u", "pctoken": ""})");
  EXPECT_TRUE(checkapppcalive(s.gv, s.fake.platform));
  s.fake.clock.advance(2.0);
  EXPECT_TRUE(checkapppcalive(s.gv, s.fake.platform));
  s.fake.clock.advance(0.001);
  EXPECT_FALSE(checkapppcalive(s.gv, s.fake.platform));
}

// ---- screen-time heartbeat and PC information -------------------------------------------------------------

TEST(ScreenTimeHeartbeat, BeatsAtOnceThenEveryTwoSecondsUntilASendFails) {
  FakeService s;
  s.gv.userhash.set("u");
  auto connection = open_connection();
  std::vector<std::size_t> sent_at_sleep;
  s.fake.clock.on_sleep = [&](double) {
    sent_at_sleep.push_back(connection->sent().size());
    if (sent_at_sleep.size() == 1) s.gv.pctoken.set(Json("T2"));
    if (sent_at_sleep.size() == 3) connection->end();
  };
  DiagCapture diags;

  updatescreentime(s.ctx, connection);

  EXPECT_EQ(s.fake.clock.sleeps(), (std::vector<double>{2.0, 2.0, 2.0}));
  EXPECT_EQ(sent_at_sleep, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(connection->sent(), (std::vector<std::string>{
                                    R"({"action": "updatescreentime", "pctoken": "", "userhash": "u"})",
                                    R"({"action": "updatescreentime", "pctoken": "T2", "userhash": "u"})",
                                    R"({"action": "updatescreentime", "pctoken": "T2", "userhash": "u"})",
                                }));
  EXPECT_EQ(diags.lines().size(), 1u);
}

TEST(ScreenTimeHeartbeat, APassReportsWhetherTheBeatWentOut) {
  FakeService s;
  auto connection = open_connection();
  EXPECT_TRUE(updatescreentime_pass(s.gv, *connection));
  connection->end();
  EXPECT_FALSE(updatescreentime_pass(s.gv, *connection));
  EXPECT_EQ(connection->sent().size(), 1u);
}

TEST(SendPcInfo, SendsTheVersionOnceAndFailsOnAnEndedConnection) {
  FakeService s;
  s.gv.userhash.set("u");
  auto connection = open_connection();
  sendpcinfo(s.ctx, *connection);
  EXPECT_EQ(
      connection->sent(),
      std::vector<std::string>{
          R"({"action": "sendpcinfo", "pctoken": "", "userhash": "u", "pcinfo": {"version": "2024.08.26"}})"});
  connection->end();
  EXPECT_THROW(sendpcinfo(s.ctx, *connection), Failure);
}

}  // namespace
}  // namespace quillane
