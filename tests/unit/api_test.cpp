#include "shared/api.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/relay_list_cipher.h"
#include "shared/failure.h"

namespace quillane {
namespace {

using testing::FakeDialogs;
using testing::FakePlatform;

const std::string kConfig = "C:\\Users\\operator\\AppData\\Roaming\\Quillane\\config.json";
const FakeDialogs::Shown kSessionExpired{
    "info", "Session Expired",
    "You have logged in from another device. Please sign in again for your security."};
const FakeDialogs::Shown kPcNameUpdated{"info", "Success", "PC name updated!"};

// Made independently with OpenSSL's command line: key = SHA-256("QuillaneTestPassphrase"),
// IV 00 01 .. 0f, `openssl enc -aes-256-cbc -K <key> -iv <iv> | openssl base64`.
const char* const kRelayList =
    "1mmLWoHTL6HytIMovTMtc+kwVjfnY+1kDdnJYRD2dAvBWkO0L2nYdMzAn9RM8rQ+\n"
    "uDXR8hXCjDwdFWOXOFnXkiyCmbodNPySAES/6p3bdXeLNmhUZ0W1ejj/wABbDrHk\n"
    "Yf2vySVKgPdDvXIKJjuEfg==\n";
const char* const kRelayListPlain =
    R"([{"servername": "wss://relay1.example:8443/ws"}, {"servername": "wss://relay2.example/", "region": "eu"}])";
const char* const kNotJson = "yuXNmDHxVbFEaHhnP172QQb91Y+ZS7y+YeNPp4mG8nA=";  // "not json at all!"
const char* const kNotUtf8 = "XKnq5yKWvsIq7Fxjjw2MGQ==";                      // FF FE ["x"]
const char* const kZeroPad = "BhXBb8GNOr2i4exce6oD1A==";                      // last byte 00, no padding
const char* const kMixedPad = "GRSTTPvcdRkji8AhenfV0Q==";                     // ends 03 02
const char* const kEmptyList = "gRMebcQohSUjvUp4TRtVew==";                    // []

class ApiTest : public ::testing::Test {
 protected:
  ApiTest() {
    dep.url = "https://svc.example/api/";
    dep.serverlistpassphrase = "QuillaneTestPassphrase";
    dep.serverlistiv = AesIv{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    dep.source = "pcagent";
    gv.userhash.set("uh1");
    gv.username.set("operator");
    gv.usertoken.set("tok");
  }

  std::string last_body() const { return fake.http.requests().back().body; }
  std::string last_url() const { return fake.http.requests().back().url; }

  FakePlatform fake;
  const Platform& pf = fake.platform;
  GlobalVars gv{fake.clock.now()};
  Deployment dep;
};

TEST(FormEncode, EscapesAsAFormAndKeepsTheOrder) {
  EXPECT_EQ(form_encode({{"b", "1"}, {"a", "2"}}), "b=1&a=2");
  EXPECT_EQ(form_encode({{"pchash", ""}}), "pchash=");
  EXPECT_EQ(form_encode({{"name", "a b+c&d=e%f"}}), "name=a+b%2Bc%26d%3De%25f");
  EXPECT_EQ(form_encode({{"user", "Zo\xC3\xAB \xE6\x97\xA5"}}), "user=Zo%C3%AB+%E6%97%A5");
  EXPECT_EQ(form_encode({{"safe", "AZaz09-._~"}, {"url", "wss://r/x?y"}}),
            "safe=AZaz09-._~&url=wss%3A%2F%2Fr%2Fx%3Fy");
  EXPECT_EQ(form_encode({{"k y", "\n"}}), "k+y=%0A");
  EXPECT_EQ(form_encode({}), "");
}

// ---- login ------------------------------------------------------------------------------------------------

TEST_F(ApiTest, LoginSendsItsMembersInOrder) {
  gv.pchash.set("");
  fake.http.reply(200, R"({"status": "success", "userhash": "u9", "token": "t9"})");
  (void)login_exchange(gv, pf, dep, "op erator", "p&ss=word");
  EXPECT_EQ(last_url(), "https://svc.example/api/login.php");
  EXPECT_EQ(last_body(),
            "username=op+erator&password=p%26ss%3Dword&pcname=RENTAL-PC-07&ipaddress=192.168.1.57&pchash=&"
            "login=true");
}

TEST_F(ApiTest, LoginReplies) {
  const struct {
    const char* name;
    int status;
    const char* body;
    bool accepted;
    const char* userhash;
    const char* token;
  } cases[] = {
      {"success", 200, R"({"status": "success", "userhash": "u9", "token": "t9"})", true, "u9", "t9"},
      {"success without userhash", 200, R"({"status": "success", "token": "t9"})", true, "Unknown User",
       "t9"},
      {"wrong password", 200, R"({"status": "error"})", false, "", ""},
      {"401", 401, "not read", false, "", ""},
      {"500", 500, "", false, "", ""},
  };
  for (const auto& c : cases) {
    FakePlatform f;
    f.http.reply(c.status, c.body);
    LoginResult result = login_exchange(gv, f.platform, dep, "op", "pw");
    ASSERT_EQ(std::holds_alternative<LoginAccepted>(result), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(std::get<LoginAccepted>(result).userhash, c.userhash) << c.name;
      EXPECT_EQ(std::get<LoginAccepted>(result).token, c.token) << c.name;
    }
  }
}

TEST_F(ApiTest, LoginCallFailures) {
  for (const char* body : {"<html>", R"({"token": "t"})", R"({"status": "success", "userhash": "u"})"}) {
    FakePlatform f;
    f.http.reply(200, body);
    EXPECT_THROW((void)login_exchange(gv, f.platform, dep, "op", "pw"), Failure) << body;
  }
  FakePlatform unreachable;
  unreachable.http.fail();
  EXPECT_THROW((void)login_exchange(gv, unreachable.platform, dep, "op", "pw"), Failure);
}

// ---- getpcname --------------------------------------------------------------------------------------------

TEST_F(ApiTest, GetpcnameReplies) {
  const struct {
    const char* name;
    int status;
    const char* body;
    PcNameResult expected;
    const char* pchash_after;
    bool config_written;
  } cases[] = {
      {"known PC", 200, R"({"status": "success", "pchash": "ph7", "pcname": "Booth 7"})",
       std::string("Booth 7"), "ph7", false},
      {"empty pchash", 200, R"({"status": "success", "pchash": "", "pcname": "B"})", std::string("B"), "",
       true},
      {"null pchash", 200, R"({"status": "success", "pchash": null, "pcname": "B"})", std::string("B"), "",
       true},
      {"no pchash, no pcname", 200, R"({"status": "success"})", std::string(""), "", true},
      {"null pcname", 200, R"({"status": "success", "pchash": "ph7", "pcname": null})", std::string(""),
       "ph7", false},
      {"no PC", 200, R"({"status": "nopc"})", NoPc{}, "old", false},
      {"invalid token", 200, R"({"status": "invalidtoken"})", NoResult{}, "old", false},
      {"500", 500, "", NoResult{}, "old", false},
  };
  for (const auto& c : cases) {
    FakePlatform f;
    GlobalVars g{0};
    g.pchash.set("old");
    g.userhash.set("uh1");
    g.username.set("operator");
    f.http.reply(c.status, c.body);
    PcNameResult result = getpcname(g, f.platform, dep);
    EXPECT_EQ(result.index(), c.expected.index()) << c.name;
    if (std::holds_alternative<std::string>(c.expected)) {
      EXPECT_EQ(std::get<std::string>(result), std::get<std::string>(c.expected)) << c.name;
    }
    EXPECT_EQ(g.pchash.get(), c.pchash_after) << c.name;
    EXPECT_EQ(g.pcname.get(), "") << c.name << ": the PC name field is not touched";
    EXPECT_EQ(f.files.file_exists(kConfig), c.config_written) << c.name;
    if (c.config_written) {
      EXPECT_EQ(f.files.get(kConfig),
                R"({"userhash": "uh1", "username": "operator", "pchash": "", "whatpcid": "pchash"})");
    }
    EXPECT_TRUE(f.dialogs.shown.empty()) << c.name;
    EXPECT_EQ(f.http.requests().at(0).body, "ipaddress=192.168.1.57&pchash=old&userhash=uh1&getpcs=true");
  }
}

TEST_F(ApiTest, GetpcnameCallFailures) {
  for (const char* body : {"nope", R"({"pcname": "x"})"}) {
    FakePlatform f;
    f.http.reply(200, body);
    EXPECT_THROW((void)getpcname(gv, f.platform, dep), Failure) << body;
  }
  // The config writer failing inside the call is a call failure; the field update stays.
  FakePlatform f;
  f.files.make_unwritable(kConfig);
  f.http.reply(200, R"({"status": "success", "pchash": null})");
  gv.pchash.set("old");
  EXPECT_THROW((void)getpcname(gv, f.platform, dep), Failure);
  EXPECT_EQ(gv.pchash.get(), "");
}

// ---- savepc -----------------------------------------------------------------------------------------------

TEST_F(ApiTest, SavepcReplies) {
  const struct {
    const char* name;
    int status;
    const char* body;
    SavePcResult expected;
    std::vector<FakeDialogs::Shown> shown;
    const char* pcname_after;
    const char* pchash_after;
    bool config_written;
  } cases[] = {
      {"success",
       200,
       R"({"status": "success", "pchash": "new-ph"})",
       SavePcResult::done,
       {kPcNameUpdated},
       "Booth 9",
       "new-ph",
       true},
      {"success without pchash keeps the stored one",
       200,
       R"({"status": "success"})",
       SavePcResult::done,
       {kPcNameUpdated},
       "Booth 9",
       "old",
       true},
      {"success with a null pchash keeps the stored one",
       200,
       R"({"status": "success", "pchash": null})",
       SavePcResult::done,
       {kPcNameUpdated},
       "Booth 9",
       "old",
       true},
      {"invalid token",
       200,
       R"({"status": "invalidtoken"})",
       SavePcResult::invalidtoken,
       {kSessionExpired},
       "",
       "old",
       false},
      {"other status", 200, R"({"status": "error"})", SavePcResult::done, {}, "", "old", false},
      {"no status", 200, R"({"pchash": "x"})", SavePcResult::done, {}, "", "old", false},
      {"500", 500, "", SavePcResult::done, {}, "", "old", false},
  };
  for (const auto& c : cases) {
    FakePlatform f;
    GlobalVars g{0};
    g.pchash.set("old");
    g.userhash.set("uh1");
    g.username.set("operator");
    g.usertoken.set("tok");
    f.http.reply(c.status, c.body);
    EXPECT_EQ(savepc(g, f.platform, dep, "Booth 9", "uh-arg", "update"), c.expected) << c.name;
    EXPECT_EQ(f.dialogs.shown, c.shown) << c.name;
    EXPECT_EQ(g.pcname.get(), c.pcname_after) << c.name;
    EXPECT_EQ(g.pchash.get(), c.pchash_after) << c.name;
    EXPECT_EQ(f.files.file_exists(kConfig), c.config_written) << c.name;
    EXPECT_EQ(f.http.requests().at(0).url, "https://svc.example/api/savepc.php");
    EXPECT_EQ(f.http.requests().at(0).body,
              "userhash=uh-arg&pcname=Booth+9&savepc=true&what=update&ipaddress=192.168.1.57&pchash=old&"
              "usertoken=tok");
  }
}

TEST_F(ApiTest, SavepcWritesTheNewIdentityAfterTheBox) {
  gv.whatpcid.set("ipaddress");
  fake.http.reply(200, R"({"status": "success", "pchash": "ph/2"})");
  EXPECT_EQ(savepc(gv, pf, dep, "B", "uh1", "new"), SavePcResult::done);
  EXPECT_EQ(fake.files.get(kConfig),
            R"({"userhash": "uh1", "username": "operator", "pchash": "ph/2", "whatpcid": "ipaddress"})");
  fake.http.reply(200, "<html>busy</html>");
  EXPECT_THROW((void)savepc(gv, pf, dep, "B", "uh1", "new"), Failure);
}

// ---- getmacrolist -----------------------------------------------------------------------------------------

TEST_F(ApiTest, GetmacrolistReplies) {
  const struct {
    const char* name;
    int status;
    const char* body;
    std::optional<Json> list;  // no value: not a list result
    bool invalid_token;
  } cases[] = {
      {"two macros", 200,
       R"({"status": "success", "data": [{"macroname": "Open Steam", "id": 3}, {"macroname": "b"}]})",
       Json::parse(R"([{"macroname": "Open Steam", "id": 3}, {"macroname": "b"}])"), false},
      {"success without data", 200, R"({"status": "success"})", Json::array(), false},
      {"invalid token", 200, R"({"status": "invalidtoken"})", std::nullopt, true},
      {"other status", 200, R"({"status": "error"})", std::nullopt, false},
      {"no status", 200, R"({"data": []})", std::nullopt, false},
      {"403", 403, "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    FakePlatform f;
    f.http.reply(c.status, c.body);
    MacroListResult result = getmacrolist(gv, f.platform, dep);
    EXPECT_EQ(f.http.requests().at(0).body, "usertoken=tok&what=get") << c.name;
    if (c.list) {
      ASSERT_TRUE(std::holds_alternative<Json>(result)) << c.name;
      EXPECT_EQ(std::get<Json>(result), *c.list) << c.name;
    } else if (c.invalid_token) {
      EXPECT_TRUE(std::holds_alternative<InvalidToken>(result)) << c.name;
      EXPECT_EQ(f.dialogs.shown, std::vector<FakeDialogs::Shown>{kSessionExpired});
    } else {
      EXPECT_TRUE(std::holds_alternative<NoResult>(result)) << c.name;
      EXPECT_TRUE(f.dialogs.shown.empty()) << c.name;
    }
  }
  fake.http.reply(200, "][");
  EXPECT_THROW((void)getmacrolist(gv, pf, dep), Failure);
}

// ---- getserverlists and decrypt ---------------------------------------------------------------------------

TEST_F(ApiTest, DecryptUndoesTheServerListCipher) {
  EXPECT_EQ(decrypt(pf, dep, kRelayList), kRelayListPlain);
  EXPECT_EQ(decrypt(pf, dep, kEmptyList), "[]");
  EXPECT_EQ(decrypt(pf, dep, kNotJson), "not json at all!");
  const struct {
    const char* name;
    std::string text;
  } failures[] = {
      {"not Base64", "@@@@"},
      {"wrong Base64 padding", "gRMebcQohSUjvUp4TRtVew="},
      {"empty", ""},
      {"not a multiple of 16", "AAECAwQFBgcICQoLDA0ODxA="},
      {"zero padding byte", kZeroPad},
      {"inconsistent padding", kMixedPad},
      {"not UTF-8", kNotUtf8},
  };
  for (const auto& c : failures) {
    EXPECT_EQ(decrypt(pf, dep, c.text), std::nullopt) << c.name;
  }
  Deployment other = dep;
  other.serverlistpassphrase = "AnotherPassphrase00000";
  EXPECT_NE(decrypt(pf, other, kRelayList), kRelayListPlain);
}

TEST_F(ApiTest, GetserverlistsReplacesTheListOnlyOnSuccess) {
  const Json previous = Json::parse(R"([{"servername": "wss://previous/"}])");
  const struct {
    const char* name;
    std::optional<std::pair<int, std::string>> reply;  // no value: call failure
    bool success;
  } cases[] = {
      {"success",
       std::pair{200, std::string(R"({"status": "success", "data": ")") +
                          "1mmLWoHTL6HytIMovTMtc+kwVjfnY+1kDdnJYRD2dAvBWkO0L2nYdMzAn9RM8rQ+"
                          "\\nuDXR8hXCjDwdFWOXOFnXkiyCmbodNPySAES/6p3bdXeLNmhUZ0W1ejj/"
                          "wABbDrHk\\nYf2vySVKgPdDvXIKJjuEfg==" +
                          "\"}"},
       true},
      {"call failure", std::nullopt, false},
      {"500", std::pair{500, std::string("")}, false},
      {"not JSON", std::pair{200, std::string("<html>")}, false},
      {"error status",
       std::pair{200, std::string(R"({"status": "error", "data": "gRMebcQohSUjvUp4TRtVew=="})")}, false},
      {"no status", std::pair{200, std::string(R"({"data": "gRMebcQohSUjvUp4TRtVew=="})")}, false},
      {"no data", std::pair{200, std::string(R"({"status": "success"})")}, false},
      {"data not Base64", std::pair{200, std::string(R"({"status": "success", "data": "@@"})")}, false},
      {"bad padding", std::pair{200, std::string(R"({"status": "success", "data": ")") + kZeroPad + "\"}"},
       false},
      {"not UTF-8", std::pair{200, std::string(R"({"status": "success", "data": ")") + kNotUtf8 + "\"}"},
       false},
      {"not JSON inside",
       std::pair{200, std::string(R"({"status": "success", "data": ")") + kNotJson + "\"}"}, false},
      {"reply nested too deep",
       std::pair{200,
                 R"({"status": "success", "x": )" + std::string(9000, '[') + std::string(9000, ']') + "}"},
       false},
      {"relay list nested too deep inside",
       std::pair{200, testing::relay_list_reply(dep.serverlistpassphrase, dep.serverlistiv,
                                                std::string(9000, '[') + std::string(9000, ']'))},
       false},
  };
  for (const auto& c : cases) {
    FakePlatform f;
    GlobalVars g{0};
    g.userhash.set("uh 1");
    g.serverlist.set(previous);
    if (c.reply) {
      f.http.reply(c.reply->first, c.reply->second);
    } else {
      f.http.fail();
    }
    testing::DiagCapture diags;
    EXPECT_EQ(getserverlists(g, f.platform, dep), c.success ? "success" : "error") << c.name;
    EXPECT_EQ(g.serverlist.get(), c.success ? Json::parse(kRelayListPlain) : previous) << c.name;
    EXPECT_EQ(f.http.requests().at(0).url, "https://svc.example/api/getserverlists.php");
    EXPECT_EQ(f.http.requests().at(0).body, "userhash=uh+1");
    EXPECT_EQ(diags.lines().size(), c.success ? 0u : 1u) << c.name;
  }
}

TEST_F(ApiTest, EveryEndpointSitsRightAfterTheBaseUrl) {
  fake.http.reply(200, R"({"status": "error"})");
  (void)login_exchange(gv, pf, dep, "u", "p");
  fake.http.reply(200, R"({"status": "nopc"})");
  (void)getpcname(gv, pf, dep);
  fake.http.reply(500, "");
  (void)savepc(gv, pf, dep, "n", "u", "new");
  fake.http.reply(500, "");
  (void)getmacrolist(gv, pf, dep);
  fake.http.reply(500, "");
  (void)getserverlists(gv, pf, dep);
  std::vector<std::string> urls;
  for (const auto& r : fake.http.requests()) urls.push_back(r.url);
  EXPECT_EQ(urls, (std::vector<std::string>{
                      "https://svc.example/api/login.php", "https://svc.example/api/getpcname.php",
                      "https://svc.example/api/savepc.php", "https://svc.example/api/macros.php",
                      "https://svc.example/api/getserverlists.php"}));
}

}  // namespace
}  // namespace quillane
