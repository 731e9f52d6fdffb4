#include "setup/quillane.h"

#include <gtest/gtest.h>

#include <deque>

#include "fakes/fake_platform.h"

namespace quillane {
namespace {

using testing::DiagCapture;
using testing::FakeDialogs;
using testing::FakePlatform;

const std::string kDir = "C:\\Users\\operator\\AppData\\Roaming\\Quillane";
const std::string kConfig = kDir + "\\config.json";
const FakeDialogs::Shown kPcNameUpdated{"info", "Success", "PC name updated!"};
const FakeDialogs::Shown kSessionExpired{
    "info", "Session Expired",
    "You have logged in from another device. Please sign in again for your security."};

const char* const kAccepted = R"({"status": "success", "userhash": "uh-9", "token": "tok-9"})";
const char* const kFound = R"({"status": "success", "pchash": "ph-found", "pcname": "Front-3"})";
const char* const kNoPc = R"({"status": "nopc"})";
const char* const kSaved = R"({"status": "success", "pchash": "ph-new"})";
const char* const kMacros =
    R"({"status": "success", "data": [{"macroname": "open"}, {"macroname": "close"}]})";

// The login window as the login action sees it: its two fields, the error line and the confirmation dialog,
// which answers from a script (no value: closed with the close box).
class FakeLoginView final : public LoginView {
 public:
  std::string username_text() const override { return username; }
  std::string password_text() const override { return password; }
  void show_error(const std::string& text) override { errors.push_back(text); }
  std::optional<Confirmation> confirm(const std::string& message) override {
    confirmations.push_back(message);
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::string username = "operator";
  std::string password = "secret";
  std::vector<std::string> errors;
  std::vector<std::string> confirmations;
  std::deque<std::optional<Confirmation>> answers;
};

class LoginTest : public ::testing::Test {
 protected:
  LoginTest() { dep.url = "https://svc.example/api/"; }

  // Starts the program as it starts on the PC: with or without a config.json from an earlier run.
  void start(const std::optional<std::string>& stored_config) {
    if (stored_config) {
      ASSERT_TRUE(fake.files.create_directories(kDir));
      fake.files.put(kConfig, *stored_config);
    }
    ASSERT_EQ(prepare_setup(gv, pf), std::nullopt);
  }

  std::vector<std::string> endpoints() const {
    std::vector<std::string> names;
    for (const auto& request : fake.http.requests()) names.push_back(request.url.substr(dep.url.size()));
    return names;
  }

  FakePlatform fake;
  const Platform& pf = fake.platform;
  GlobalVars gv{fake.clock.now()};
  Deployment dep;
  FakeLoginView view;
  Login login{gv, pf, dep};
};

TEST_F(LoginTest, FirstRunWritesTheFirstRunContentAndAsksAboutAKnownPc) {
  start(std::nullopt);
  EXPECT_EQ(fake.files.get(kConfig), R"({"pcname": "", "userid": "", "username": "", "token": ""})");
  EXPECT_TRUE(gv.firstrun);

  view.answers = {Confirmation::restore};
  fake.http.reply(200, kAccepted);
  fake.http.reply(200, kFound);
  fake.http.reply(200, kMacros);
  ASSERT_TRUE(login.check_login(view));

  EXPECT_EQ(view.confirmations, std::vector<std::string>{"IP address: 192.168.1.57 is already registered as "
                                                         "Front-3 \nWould you like to restore it or create a "
                                                         "new PC client?"});
  EXPECT_EQ(endpoints(), (std::vector<std::string>{"login.php", "getpcname.php", "macros.php"}));
  EXPECT_EQ(gv.pcname.get(), "Front-3");
  EXPECT_EQ(gv.usertoken.get(), "tok-9");
  EXPECT_EQ(fake.files.get(kConfig),
            R"({"userhash": "uh-9", "username": "operator", "pchash": "ph-found", "whatpcid": "pchash"})");
  EXPECT_EQ(gv.macrolist.get(), (std::vector<std::string>{"open", "close"}));
  EXPECT_TRUE(view.errors.empty());
  EXPECT_TRUE(fake.dialogs.shown.empty());
}

TEST_F(LoginTest, CreateNewRegistersUnderTheHostName) {
  start(std::nullopt);
  view.answers = {Confirmation::create_new};
  fake.http.reply(200, kAccepted);
  fake.http.reply(200, kFound);
  fake.http.reply(200, kSaved);
  fake.http.reply(200, kMacros);
  ASSERT_TRUE(login.check_login(view));

  EXPECT_EQ(endpoints(),
            (std::vector<std::string>{"login.php", "getpcname.php", "savepc.php", "macros.php"}));
  EXPECT_EQ(fake.http.requests()[2].body,
            "userhash=uh-9&pcname=RENTAL-PC-07&savepc=true&what=new&ipaddress=192.168.1.57&pchash=ph-found"
            "&usertoken=tok-9");
  EXPECT_EQ(gv.pcname.get(), "RENTAL-PC-07");
  EXPECT_EQ(fake.dialogs.shown, std::vector<FakeDialogs::Shown>{kPcNameUpdated});
  EXPECT_EQ(fake.files.get(kConfig),
            R"({"userhash": "uh-9", "username": "operator", "pchash": "ph-new", "whatpcid": "pchash"})");
  EXPECT_EQ(login.dialogipexistsres(), Confirmation::create_new);
}

// Every attempt of a first run that finds the PC asks again; the close box repeats the previous choice, and
// on the first attempt (no choice yet) it restores.
TEST_F(LoginTest, TheCloseBoxRepeatsThePreviousChoice) {
  start(std::nullopt);
  view.answers = {std::nullopt, Confirmation::create_new, std::nullopt};
  const struct {
    bool registers;
    std::string pcname;
  } attempts[] = {{false, "Front-3"}, {true, "RENTAL-PC-07"}, {true, "RENTAL-PC-07"}};
  for (const auto& attempt : attempts) {
    gv.pcname.set("");
    fake.http.reply(200, kAccepted);
    fake.http.reply(200, kFound);
    if (attempt.registers) fake.http.reply(200, kSaved);
    // The macro list fails, so the window stays for the next attempt.
    fake.http.fail();
    std::size_t before = fake.http.requests().size();
    EXPECT_FALSE(login.check_login(view));
    EXPECT_EQ(fake.http.requests().size() - before, attempt.registers ? 4u : 3u);
    EXPECT_EQ(gv.pcname.get(), attempt.pcname);
  }
  EXPECT_EQ(view.confirmations.size(), 3u);
}

TEST_F(LoginTest, ALaterRunAdoptsTheFoundPcWithoutAsking) {
  start(R"({"userhash": "0001", "username": "", "pchash": "", "whatpcid": "ipaddress"})");
  EXPECT_FALSE(gv.firstrun);
  fake.http.reply(200, kAccepted);
  fake.http.reply(200, kFound);
  fake.http.reply(200, kMacros);
  ASSERT_TRUE(login.check_login(view));
  EXPECT_TRUE(view.confirmations.empty());
  EXPECT_EQ(gv.pcname.get(), "Front-3");
  EXPECT_EQ(fake.files.get(kConfig),
            R"({"userhash": "uh-9", "username": "operator", "pchash": "ph-found", "whatpcid": "ipaddress"})");
}

TEST_F(LoginTest, LookupOutcomesWithoutADialog) {
  const struct {
    const char* name;
    int status;
    const char* lookup;
    const char* saved;  // the savepc reply, when the PC is registered
    std::string pcname;
    std::vector<FakeDialogs::Shown> boxes;
  } cases[] = {
      {"no PC: registered as new", 200, kNoPc, kSaved, "RENTAL-PC-07", {kPcNameUpdated}},
      // A registration that does not succeed leaves the PC name alone.
      {"no PC, session expired: goes on",
       200,
       kNoPc,
       R"({"status": "invalidtoken"})",
       "stale",
       {kSessionExpired}},
      {"no PC, registration refused: goes on", 200, kNoPc, R"({"status": "error"})", "stale", {}},
      {"no result: neither adopted nor registered", 500, "", nullptr, "", {}},
      {"other status: no result", 200, R"({"status": "invalidtoken"})", nullptr, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fresh;
    GlobalVars state{fresh.clock.now()};
    Login action{state, fresh.platform, dep};
    FakeLoginView window;
    ASSERT_EQ(prepare_setup(state, fresh.platform), std::nullopt);
    state.pcname.set("stale");
    fresh.http.reply(200, kAccepted);
    fresh.http.reply(c.status, c.lookup);
    if (c.saved != nullptr) fresh.http.reply(200, c.saved);
    fresh.http.reply(200, kMacros);
    EXPECT_TRUE(action.check_login(window));
    EXPECT_TRUE(window.confirmations.empty());
    EXPECT_EQ(fresh.http.requests().size(), c.saved != nullptr ? 4u : 3u);
    if (c.saved != nullptr) {
      EXPECT_NE(fresh.http.requests()[2].body.find("pcname=RENTAL-PC-07&savepc=true&what=new"),
                std::string::npos);
    }
    EXPECT_EQ(state.pcname.get(), c.pcname);
    EXPECT_EQ(fresh.dialogs.shown, c.boxes);
    EXPECT_NE(fresh.files.get(kConfig)->find(R"("userhash": "uh-9")"), std::string::npos);
  }
}

TEST_F(LoginTest, ARefusalShowsInvalidCredentialsAndChangesNothing) {
  start(std::nullopt);
  view.username = "";
  view.password = "";
  for (auto [status, body] : {std::pair{401, ""}, {500, ""}, {200, R"({"status": "wrongpassword"})"}}) {
    fake.http.reply(status, body);
    EXPECT_FALSE(login.check_login(view));
  }
  // Empty fields are sent unchanged.
  EXPECT_EQ(fake.http.requests()[0].body.substr(0, 28), "username=&password=&pcname=R");
  EXPECT_EQ(view.errors, std::vector<std::string>(3, "Invalid Credentials"));
  EXPECT_EQ(endpoints(), std::vector<std::string>(3, "login.php"));
  EXPECT_EQ(gv.userhash.get(), "");
  EXPECT_EQ(fake.files.writes(kConfig), 1);
}

TEST_F(LoginTest, ACallFailureEndsTheActionKeepingWhatWasStored) {
  start(std::nullopt);
  DiagCapture diags;
  fake.http.fail();
  EXPECT_FALSE(login.check_login(view));
  EXPECT_EQ(gv.userhash.get(), "");

  // Accepted, then the lookup fails: the account is in memory, config.json not yet rewritten.
  fake.http.reply(200, kAccepted);
  fake.http.reply(200, "<html>busy</html>");
  EXPECT_FALSE(login.check_login(view));
  EXPECT_EQ(gv.userhash.get(), "uh-9");
  EXPECT_EQ(gv.usertoken.get(), "tok-9");
  EXPECT_EQ(fake.files.writes(kConfig), 1);
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(diags.lines().size(), 2u);
}

TEST_F(LoginTest, AMacroListFailureComesAfterConfigJsonWasRewritten) {
  const struct {
    const char* name;
    int status;
    const char* body;
    std::vector<FakeDialogs::Shown> boxes;
  } cases[] = {
      {"session expired", 200, R"({"status": "invalidtoken"})", {kSessionExpired}},
      {"no result", 503, "", {}},
      {"an entry without a name",
       200,
       R"({"status": "success", "data": [{"macroname": "a"}, {"id": 2}]})",
       {}},
      {"not a list", 200, R"({"status": "success", "data": {"macroname": "a"}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fresh;
    GlobalVars state{fresh.clock.now()};
    Login action{state, fresh.platform, dep};
    FakeLoginView window;
    ASSERT_EQ(prepare_setup(state, fresh.platform), std::nullopt);
    state.macrolist.set({"kept"});
    fresh.http.reply(200, kAccepted);
    fresh.http.reply(200, kFound);
    fresh.http.reply(c.status, c.body);
    window.answers = {Confirmation::restore};
    EXPECT_FALSE(action.check_login(window));
    EXPECT_EQ(fresh.files.get(kConfig),
              R"({"userhash": "uh-9", "username": "operator", "pchash": "ph-found", "whatpcid": "pchash"})");
    EXPECT_EQ(state.macrolist.get(), std::vector<std::string>{"kept"});
    EXPECT_EQ(fresh.dialogs.shown, c.boxes);
  }
}

TEST_F(LoginTest, AStoredUserNameIsShownAndFixed) {
  start(R"({"userhash": "uh-1", "username": "shop7", "pchash": "ph", "whatpcid": "pchash"})");
  EXPECT_EQ(login.initial_username(), "shop7");
  EXPECT_FALSE(login.username_editable());

  FakePlatform fresh;
  GlobalVars state{fresh.clock.now()};
  Login first{state, fresh.platform, dep};
  ASSERT_EQ(prepare_setup(state, fresh.platform), std::nullopt);
  EXPECT_EQ(first.initial_username(), "");
  EXPECT_TRUE(first.username_editable());
  EXPECT_EQ(window_title(state), "Quillane 2024.08.26");
}

TEST(PrepareSetup, AProblemStopsTheProgramAndLeavesTheFileAsItIs) {
  const struct {
    const char* name;
    const char* content;  // config.json as found; nullptr: unreadable
    std::string message;
  } cases[] = {
      {"not JSON", "{\"userhash\": \"uh", kConfig + " is not JSON"},
      {"not an object", "[1, 2]", kConfig + " does not hold a JSON object"},
      {"a member of another kind", R"({"userhash": 7})", kConfig + ": member \"userhash\" is not a text"},
      {"unreadable", nullptr, "Cannot read " + kConfig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    GlobalVars gv{fake.clock.now()};
    ASSERT_TRUE(fake.files.create_directories(kDir));
    fake.files.put(kConfig, c.content == nullptr ? "{}" : c.content);
    if (c.content == nullptr) fake.files.make_unreadable(kConfig);
    DiagCapture diags;
    auto problem = prepare_setup(gv, fake.platform);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem, c.message + ".\n\nQuillane cannot start; the file was left as it is.");
    EXPECT_EQ(fake.files.writes(kConfig), 0);
    EXPECT_EQ(diags.lines(), std::vector<std::string>{c.message});
  }
}

TEST(PrepareSetup, AFolderThatCannotBeMadeStopsTheProgram) {
  FakePlatform fake;
  GlobalVars gv{fake.clock.now()};
  fake.files.put(kDir, "a file in the way");
  DiagCapture diags;
  EXPECT_EQ(
      prepare_setup(gv, fake.platform),
      "The program data folder " + kDir + " or its Macros folder cannot be made. Quillane cannot start.");

  fake.environment.appdata_value.reset();
  EXPECT_EQ(prepare_setup(gv, fake.platform),
            "The program data folder cannot be found: the APPDATA variable is not set.");
}

}  // namespace
}  // namespace quillane
