#include "setup/homepage.h"

#include <gtest/gtest.h>

#include <deque>

#include "fakes/fake_platform.h"
#include "shared/localfiles.h"
#include "shared/startup_approval.h"

namespace quillane {
namespace {

using testing::DiagCapture;
using testing::FakeDialogs;
using testing::FakePlatform;

const std::string kDir = "C:\\Users\\operator\\AppData\\Roaming\\Quillane";
const std::string kConfig = kDir + "\\config.json";
const std::string kService = "C:\\Program Files\\Quillane\\quillaneservice.exe";

class FakeHomeView final : public HomeView {
 public:
  std::string pcname_text() const override { return pcname; }
  void show_ip_text(const std::string& text) override { ip_text = text; }
  void show_notes(bool static_ip, bool recommended) override {
    static_ip_note = static_ip;
    recommended_note = recommended;
  }
  void close() override { ++closes; }

  std::string pcname;
  std::string ip_text = "unset";
  bool static_ip_note = false;
  bool recommended_note = false;
  int closes = 0;
};

class HomePageTest : public ::testing::Test {
 protected:
  HomePageTest() {
    dep.url = "https://svc.example/api/";
    fake.registry.make_key(kRunKey);
    EXPECT_TRUE(create_program_directory_in_appdata(gv, pf));
    gv.userhash.set("uh-9");
    gv.username.set("operator");
    gv.pchash.set("ph-1");
    gv.usertoken.set("tok-9");
  }

  FakePlatform fake;
  const Platform& pf = fake.platform;
  GlobalVars gv{fake.clock.now()};
  Deployment dep;
  FakeHomeView view;
};

// Started from a prompt in another folder or by a launcher, the program still names the installed service.
TEST_F(HomePageTest, EveryOpeningWritesTheRunValueForTheServiceBesideThisProgram) {
  fake.environment.cwd = "C:\\";
  for (int opening = 1; opening <= 2; ++opening) {
    HomePage home(gv, pf, dep);
    EXPECT_EQ(home.service_path(), kService);
    EXPECT_EQ(fake.registry.user_string(kRunKey, "Quillane"), "\"" + kService + "\"");
    EXPECT_EQ(fake.registry.writes(), opening);
  }
}

// Switched off in Task Manager, the Run value stays and Windows skips it at logon: the opening switches it
// on.
TEST_F(HomePageTest, AnOpeningSwitchesOnAnAutostartEntryTheUserSwitchedOff) {
  const std::string off = std::string("\x03\0\0\0", 4) + "\x10\x20\x30\x40\x50\x60\xd9\x01";
  fake.registry.set_binary(kStartupApprovedKey, "Quillane", off);
  DiagCapture diags;
  HomePage home(gv, pf, dep);
  EXPECT_EQ(fake.registry.user_value_bytes(kStartupApprovedKey, "Quillane"), std::nullopt);
  EXPECT_EQ(fake.registry.user_string(kRunKey, "Quillane"), "\"" + kService + "\"");
  EXPECT_EQ(diags.lines(),
            std::vector<std::string>{"The autostart entry \"Quillane\" was switched off in the "
                                     "Startup apps list; switched it on again"});
}

TEST_F(HomePageTest, AnAutostartFailureIsOneLineAndTheKeyIsNotMade) {
  for (bool missing : {true, false}) {
    FakePlatform fresh;
    GlobalVars state{fresh.clock.now()};
    if (!missing) {
      fresh.registry.make_key(kRunKey);
      fresh.registry.deny(kRunKey);
    }
    DiagCapture diags;
    HomePage home(state, fresh.platform, dep);
    EXPECT_EQ(diags.lines(), std::vector<std::string>{"Cannot register " + kService + " to start at logon"});
    EXPECT_EQ(fresh.registry.key_exists(kRunKey), !missing);
    EXPECT_EQ(fresh.registry.user_string(kRunKey, "Quillane"), std::nullopt);
  }
}

TEST_F(HomePageTest, ThePcNameFieldProposesTheHostNameWhenNoneIsStored) {
  HomePage home(gv, pf, dep);
  EXPECT_EQ(home.initial_pcname(), "RENTAL-PC-07");
  gv.pcname.set("Front-3");
  EXPECT_EQ(home.initial_pcname(), "Front-3");
}

// Each mode is applied as the stored or clicked value; every application rewrites config.json.
TEST_F(HomePageTest, ApplyingTheModeShowsItsNoteAndStoresIt) {
  const struct {
    std::string mode;
    std::string ip_text;
    bool static_ip_note;
    std::string stored;
  } cases[] = {
      {"ipaddress", "192.168.1.57", true, "ipaddress"},
      {"pchash", "", false, "pchash"},
      {"ipaddress", "192.168.1.57", true, "ipaddress"},
      {"ipaddress", "192.168.1.57", true, "ipaddress"},
      // A stored mode of another kind behaves as "pchash" and is stored as it.
      {"serial", "", false, "pchash"},
  };
  HomePage home(gv, pf, dep);
  int writes = fake.files.writes(kConfig);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    home.update_entry_states(view, c.mode);
    EXPECT_EQ(view.ip_text, c.ip_text);
    EXPECT_EQ(view.static_ip_note, c.static_ip_note);
    EXPECT_EQ(view.recommended_note, !c.static_ip_note);
    EXPECT_EQ(gv.whatpcid.get(), c.stored);
    EXPECT_EQ(
        fake.files.get(kConfig),
        R"({"userhash": "uh-9", "username": "operator", "pchash": "ph-1", "whatpcid": ")" + c.stored + "\"}");
    EXPECT_EQ(fake.files.writes(kConfig), ++writes);
  }
}

TEST_F(HomePageTest, AModeThatCannotBeStoredOrResolvedStillChangesTheWindow) {
  HomePage home(gv, pf, dep);
  fake.files.make_unwritable(kConfig);
  fake.environment.addresses.clear();
  DiagCapture diags;
  home.update_entry_states(view, "ipaddress");
  EXPECT_EQ(view.ip_text, "");
  EXPECT_TRUE(view.static_ip_note);
  EXPECT_EQ(gv.whatpcid.get(), "ipaddress");
  EXPECT_EQ(diags.lines(),
            (std::vector<std::string>{"Cannot resolve the host name RENTAL-PC-07 to an IPv4 address",
                                      "Cannot write " + kConfig}));
}

TEST_F(HomePageTest, SaveChangesRenamesThePcAndAnExpiredSessionCloses) {
  const struct {
    const char* name;
    std::optional<std::string> reply;  // no value: a call failure
    std::string pcname_text;
    std::string sent;  // form-encoded
    int closes;
    std::vector<FakeDialogs::Shown> boxes;
  } cases[] = {
      {"success",
       R"({"status": "success", "pchash": "ph-1"})",
       "Counter 2",
       "Counter+2",
       0,
       {{"info", "Success", "PC name updated!"}}},
      {"empty name sent as it is",
       R"({"status": "success", "pchash": "ph-1"})",
       "",
       "",
       0,
       {{"info", "Success", "PC name updated!"}}},
      {"session expired",
       R"({"status": "invalidtoken"})",
       "Counter 3",
       "Counter+3",
       1,
       {{"info", "Session Expired",
         "You have logged in from another device. Please sign in again for your security."}}},
      {"call failure", std::nullopt, "Counter 4", "Counter+4", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fresh;
    GlobalVars state{fresh.clock.now()};
    state.userhash.set("uh-9");
    state.usertoken.set("tok-9");
    FakeHomeView window;
    HomePage home(state, fresh.platform, dep);
    if (c.reply) {
      fresh.http.reply(200, *c.reply);
    } else {
      fresh.http.fail();
    }
    window.pcname = c.pcname_text;
    DiagCapture diags;
    home.save_data(window);
    EXPECT_EQ(state.pcname.get(), c.pcname_text);
    ASSERT_EQ(fresh.http.requests().size(), 1u);
    EXPECT_EQ(fresh.http.requests()[0].body,
              "userhash=uh-9&pcname=" + c.sent +
                  "&savepc=true&what=update&ipaddress=192.168.1.57&pchash=&usertoken=tok-9");
    EXPECT_EQ(window.closes, c.closes);
    EXPECT_EQ(fresh.dialogs.shown, c.boxes);
    EXPECT_EQ(diags.lines().size(), c.reply ? 0u : 1u);
  }
}

TEST_F(HomePageTest, RestartServiceAsksTheServiceToEndAndForcesOnlyOneThatStays) {
  struct Case {
    const char* name;
    std::deque<bool> stops;
    std::vector<std::string> calls;
    std::vector<std::size_t> kills_before_each_stop;
    std::size_t lines;
    std::vector<ProcessInfo> listed = {};
  };
  const std::string kill = "taskkill /f /im quillaneservice.exe";
  const std::vector<Case> cases = {
      {"ends when asked", {true}, {"stop service 3"}, {0}, 0},
      {"ends only by force", {false, true}, {"stop service 3", "stop service 3"}, {0, 1}, 0},
      {"outlives the force", {false, false}, {"stop service 3", "stop service 3"}, {0, 1}, 1},
      {"another program listed", {true}, {"stop service 3"}, {0}, 0, {{7, "Quillane.exe", std::nullopt, 0}}},
      // A copy of an older version holds no instance mutex: asking finds nothing, yet its process runs.
      {"an older copy that cannot be asked",
       {true},
       {"stop service 3", "stop service 3"},
       {0, 1},
       0,
       {{7, "QuillaneService.EXE", std::nullopt, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fresh;
    fresh.registry.make_key(kRunKey);
    HomePage home(gv, fresh.platform, dep);
    fresh.processes.service_stops = c.stops;
    fresh.processes.processes = c.listed;
    std::vector<std::size_t> kills_before;
    fresh.processes.on_stop_service = [&] { kills_before.push_back(fresh.shell.commands().size()); };
    // No outcome stops the action: no copy to end, no program to start.
    fresh.shell.command_exit_code = 128;
    fresh.shell.process_starts = false;
    DiagCapture diags;
    home.restartservice();
    EXPECT_EQ(fresh.processes.calls(), c.calls);
    EXPECT_EQ(kills_before, c.kills_before_each_stop);
    EXPECT_EQ(fresh.shell.commands(), std::vector<std::string>(c.calls.size() - 1, kill));
    EXPECT_EQ(fresh.shell.starts(), std::vector<std::string>{kService});
    EXPECT_EQ(diags.lines().size(), c.lines);
  }
}

}  // namespace
}  // namespace quillane
