// The WinHTTP client against the stand-in web services over real TLS. Run through run_with_webservice.py,
// which starts the stand-ins and names their control port; the test prefix trusts the test CA.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "platform/win32/winhttp_client.h"
#include "shared/api.h"
#include "shared/diag.h"
#include "shared/globalvars.h"
#include "webservice_control.h"
#include "win32_platform.h"

namespace quillane::win32 {
namespace {

using testing::from_hex;
using testing::to_hex;
using testing::WebServiceControl;

// Collects the diagnostic lines of one call, to check that a failure is reported exactly once.
class DiagCapture {
 public:
  DiagCapture() : previous_(set_diag_output(&lines_)) {}
  ~DiagCapture() { set_diag_output(previous_); }
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(lines_.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::ostringstream lines_;
  std::ostream* previous_;
};

// A failure is reported exactly once, in one line that says what failed.
void expect_one_report(const DiagCapture& diag, const char* what) {
  std::vector<std::string> lines = diag.lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find(what), std::string::npos) << lines[0];
}

class Win32Http : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* server : {"good", "untrusted", "wronghost"}) control_.reset(server);
    base_url_ = control_.base_url("good");
  }

  std::optional<HttpReply> post(const std::string& url, const std::string& body) {
    return http_->post_form(url, body);
  }
  // The stand-in's own host and port with the plain scheme.
  std::string plain_url(const std::string& file) const {
    return "http" + base_url_.substr(std::string("https").size()) + file;
  }

  WebServiceControl control_ = WebServiceControl::FromEnvironment();
  std::unique_ptr<Http> http_ = Http::Create();
  std::string base_url_;
};

TEST_F(Win32Http, BodyArrivesByteForByteWithTheFormContentType) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> members;
  };
  const std::string large(200 * 1024, 'x');
  const std::vector<Case> cases = {
      {"escapes and empty values",
       "username=J%C3%BCrgen+M&password=p%26ss%3D1%2B&pcname=&ipaddress=10.0.0.7&login=true",
       {{"username", "J\xC3\xBCrgen M"},
        {"password", "p&ss=1+"},
        {"pcname", ""},
        {"ipaddress", "10.0.0.7"},
        {"login", "true"}}},
      {"empty body", "", {}},
      {"larger than one TLS record", "pchash=" + large, {{"pchash", large}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control_.reset("good");
    auto reply = post(base_url_ + "login.php", c.body);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(Json::parse(reply->body),
              Json::parse(R"({"status": "success", "userhash": "test-userhash", "token": "test-token"})"));

    Json requests = control_.requests("good");
    ASSERT_EQ(requests.size(), 1u);
    const Json& seen = requests[0];
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["path"], "/api/login.php");
    EXPECT_EQ(seen["content_type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(from_hex(seen["body_hex"].get<std::string>()), c.body);
    ASSERT_EQ(seen["members"].size(), c.members.size());
    for (std::size_t i = 0; i < c.members.size(); ++i) {
      EXPECT_EQ(seen["members"][i][0], c.members[i].first) << i;
      EXPECT_EQ(seen["members"][i][1], c.members[i].second) << i;
    }
  }
}

TEST_F(Win32Http, RepliesComeBackAsTheyWereSent) {
  struct Case {
    const char* name;
    Json script;
    int status;
    std::string body;
  };
  const std::string success = R"({"status": "success", "data": [{"macroname": "Start game"}]})";
  const std::vector<Case> cases = {
      {"200 with JSON", {{"status", 200}, {"raw", success}}, 200, success},
      {"500: status only, body not read", {{"status", 500}, {"body", {{"status", "error"}}}}, 500, ""},
      {"401 from a login", {{"status", 401}, {"raw", "Unauthorized"}}, 401, ""},
      {"200 that is not JSON",
       {{"status", 200}, {"raw", "<html>Maintenance</html>"}},
       200,
       "<html>Maintenance</html>"},
      {"200 with UTF-8 text",
       {{"status", 200},
        {"raw",
         "Gr\xC3\xBC\xC3\x9F"
         "e"}},
       200,
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      // Followed, the POST would come back as a GET without its form; to http, it would leave TLS.
      {"redirect to http",
       {{"status", 302}, {"raw", ""}, {"headers", {{"Location", plain_url("login.php")}}}},
       302,
       ""},
      {"redirect within https",
       {{"status", 307}, {"raw", ""}, {"headers", {{"Location", base_url_ + "login.php"}}}},
       307,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control_.reset("good");
    Json script = c.script;
    script["endpoint"] = "macros.php";
    control_.script("good", script);
    DiagCapture diag;
    auto reply = post(base_url_ + "macros.php", "usertoken=t&what=get");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(control_.stats("good")["requests"], 1);
    EXPECT_TRUE(diag.lines().empty());
  }
}

// A server that keeps sending must not grow the process without bound: a reply body past the limit is a
// call failure, whether the reply announces its length (refused before reading) or comes in chunks (cut off
// at the limit). A chunked body of exactly the limit still arrives whole.
TEST_F(Win32Http, RepliesPastTheSizeLimitAreCallFailures) {
  struct Case {
    const char* name;
    std::size_t size;
    bool chunked;
    bool arrives;
  };
  const Case cases[] = {
      {"announced length past the limit", kMaxBodyBytes + 1, false, false},
      {"chunked past the limit", kMaxBodyBytes + 1, true, false},
      {"chunked, exactly the limit", kMaxBodyBytes, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control_.reset("good");
    const std::string body(c.size, 'x');
    control_.script("good", {{"endpoint", "macros.php"}, {"raw", body}, {"chunked", c.chunked}});
    DiagCapture diag;
    auto reply = post(base_url_ + "macros.php", "usertoken=t&what=get");
    if (c.arrives) {
      ASSERT_TRUE(reply.has_value());
      EXPECT_TRUE(reply->body == body) << "a body of " << reply->body.size() << " bytes";
      EXPECT_TRUE(diag.lines().empty());
    } else {
      EXPECT_FALSE(reply.has_value());
      expect_one_report(diag, ("longer than " + std::to_string(kMaxBodyBytes) + " bytes").c_str());
    }
  }
}

TEST_F(Win32Http, CertificateFailuresEndTheCallBeforeAnyRequest) {
  for (const char* server : {"untrusted", "wronghost"}) {
    SCOPED_TRACE(server);
    DiagCapture diag;
    auto reply = post(control_.base_url(server) + "login.php", "username=u&password=secret");
    EXPECT_FALSE(reply.has_value());
    expect_one_report(diag, "WinHttpSendRequest");
    Json stats = control_.stats(server);
    // The client reached the server and left without sending a request.
    EXPECT_GE(stats["connections"], 1);
    EXPECT_EQ(stats["requests"], 0);
  }
}

TEST_F(Win32Http, BrokenTransfersAndClosedPortsAreCallFailures) {
  struct Case {
    const char* name;
    std::string url;
    const char* report;
  };
  control_.script("good",
                  {{"endpoint", "getpcname.php"}, {"body", {{"status", "success"}}}, {"truncate", true}});
  const std::vector<Case> cases = {
      {"reply shorter than its length", base_url_ + "getpcname.php", "reply ended"},
      {"nothing listens", "https://localhost:1/api/getpcname.php", "WinHttpSendRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiagCapture diag;
    EXPECT_FALSE(post(c.url, "getpcs=true").has_value());
    expect_one_report(diag, c.report);
  }
}

TEST_F(Win32Http, ServiceThatNeverAnswersTimesOut) {
  control_.script("good", {{"endpoint", "savepc.php"}, {"hang", true}});
  HttpTimeouts timeouts;
  timeouts.receive_ms = 1500;
  auto http = create_winhttp(timeouts);
  DiagCapture diag;
  EXPECT_FALSE(http->post_form(base_url_ + "savepc.php", "savepc=true").has_value());
  expect_one_report(diag, "WinHttpReceiveResponse");
  // The request itself went through; only the answer never came.
  EXPECT_EQ(control_.stats("good")["requests"], 1);
}

TEST_F(Win32Http, OnlyHttpsUrlsAreUsed) {
  // Same host and port as the stand-in: a plain request would reach it and show up as a connection.
  for (const std::string& url : {plain_url("login.php"), std::string("ftp://localhost/api/login.php"),
                                 std::string("login.php"), std::string()}) {
    SCOPED_TRACE(url);
    DiagCapture diag;
    EXPECT_FALSE(post(url, "username=u&password=secret").has_value());
    expect_one_report(diag, "");
  }
  Json stats = control_.stats("good");
  EXPECT_EQ(stats["connections"], 0);
  EXPECT_EQ(stats["requests"], 0);
}

// The stand-in's relay list, fetched over TLS and decrypted by the product's own client with BCrypt.
TEST_F(Win32Http, RelayListDecryptsWithTheDeploymentSettings) {
  const Json relays = Json::parse(R"([{"servername": "wss://localhost:8443/ws"},
                                      {"servername": "wss://relay-2.example/ws", "region": "r\u00e9gion"}])");
  control_.script("good", {{"endpoint", "getserverlists.php"}, {"serverlist", relays}});
  testing::Win32Platform system;
  Deployment deployment;
  deployment.url = base_url_;
  deployment.serverlistpassphrase = testing::test_environment("QUILLANE_TEST_SERVERLIST_PASSPHRASE");
  std::string iv = from_hex(testing::test_environment("QUILLANE_TEST_SERVERLIST_IV"));
  ASSERT_EQ(iv.size(), deployment.serverlistiv.size());
  std::copy(iv.begin(), iv.end(), deployment.serverlistiv.begin());
  GlobalVars gv{system.clock->now()};
  gv.userhash.set("account-7");

  EXPECT_EQ(getserverlists(gv, system.platform, deployment), "success");
  EXPECT_EQ(gv.serverlist.get(), relays);
  Json requests = control_.requests("good");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/getserverlists.php");
  EXPECT_EQ(requests[0]["body_hex"], to_hex("userhash=account-7"));
}

}  // namespace
}  // namespace quillane::win32
