#include "service/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <system_error>

#include "fakes/fake_service.h"
#include "fakes/relay_list_cipher.h"
#include "macro/macros.h"
#include "macro_fixture.h"
#include "shared/failure.h"

namespace quillane {
namespace {

using testing::DiagCapture;
using testing::FakePlatform;
using testing::FakeService;
using testing::FakeThreads;
using testing::kConfigPath;
using testing::kSettingsPath;
using testing::kTempPath;
using testing::StopLoop;

const char* const kRegistered =
    R"({"userhash": "uh", "username": "op", "pchash": "pc9", "whatpcid": "pchash"})";
const char* const kUnregistered =
    R"({"userhash": "uh", "username": "op", "pchash": null, "whatpcid": "pchash"})";
const char* const kRelays =
    R"([{"servername": "wss://relay0.example/ws"}, {"servername": "wss://relay1.example/"}])";
const std::string kDeploymentPath = "C:\\Program Files\\Quillane\\deployment.json";
const char* const kDeployment =
    R"({"url": "https://svc.example/api/", "serverlistpassphrase": "QuillaneTestPassphrase",)"
    R"( "serverlistiv": "000102030405060708090a0b0c0d0e0f", "source": "pcagent"})";

std::string relay_reply(const char* plain) {
  Deployment dep = testing::test_deployment();
  return testing::relay_list_reply(dep.serverlistpassphrase, dep.serverlistiv, plain);
}

// ---- registration wait ------------------------------------------------------------------------------------

TEST(RegistrationWait, ARegisteredPcStillWaitsOneSecond) {
  FakeService s;
  s.fake.files.put(kConfigPath, kRegistered);
  registration_wait(s.gv, s.fake.platform);
  EXPECT_EQ(s.fake.clock.sleeps(), std::vector<double>{1.0});
  EXPECT_EQ(s.gv.pchash.get(), "pc9");
  EXPECT_EQ(s.fake.files.get(kTempPath), R"({"reconnectcount": 0, "wsurl": ""})");
  EXPECT_EQ(s.gv.reconnectcount.load(), 11);
}

TEST(RegistrationWait, EveryPassReadsTheFilesAgainUntilAPcHashAppears) {
  FakeService s;
  s.fake.files.put(kConfigPath, kUnregistered);
  int sleeps = 0;
  s.fake.clock.on_sleep = [&](double) {
    if (++sleeps == 2) {
      s.fake.files.put(kConfigPath, kRegistered);
      s.fake.files.put(kSettingsPath, R"({"screenshotquality": 40})");
    }
  };
  registration_wait(s.gv, s.fake.platform);
  EXPECT_EQ(s.fake.clock.sleeps(), (std::vector<double>{1.0, 1.0, 1.0}));
  EXPECT_EQ(s.gv.screenshotquality.load(), 40);
  // Pass 1 wrote temp.json, later passes read it back.
  EXPECT_EQ(s.gv.reconnectcount.load(), 0);
}

TEST(RegistrationWait, AnUnregisteredPcKeepsWaiting) {
  FakeService s;
  s.fake.files.put(kConfigPath, kUnregistered);
  s.fake.clock.on_sleep = [&](double) {
    if (s.fake.clock.sleeps().size() == 30) throw StopLoop{};
  };
  EXPECT_THROW(registration_wait(s.gv, s.fake.platform), StopLoop);
  EXPECT_EQ(s.gv.pchash.get(), "");
}

TEST(RegistrationWait, ARefusedFileEndsTheWaitNamingTheFile) {
  const struct {
    const char* name;
    const char* config;
    const char* settings;
    bool appdata;
    const char* named;
  } cases[] = {
      {"config.json not JSON", "{pchash", nullptr, true, "config.json"},
      {"config.json not an object", R"(["pc9"])", nullptr, true, "config.json"},
      {"pcsettings.json value refused", kRegistered, R"({"screenshotfps": "fast"})", true, "pcsettings.json"},
      {"no APPDATA", kRegistered, nullptr, false, "program data directory"},
  };
  for (const auto& c : cases) {
    FakeService s;
    s.fake.files.put(kConfigPath, c.config);
    if (c.settings != nullptr) s.fake.files.put(kSettingsPath, c.settings);
    if (!c.appdata) s.fake.environment.appdata_value.reset();
    DiagCapture diags;
    try {
      registration_wait(s.gv, s.fake.platform);
      ADD_FAILURE() << c.name << ": the wait ended normally";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.named), std::string::npos) << c.name << ": " << f.what();
    }
    EXPECT_TRUE(s.fake.clock.sleeps().empty()) << c.name;
  }
}

// ---- supervisor -------------------------------------------------------------------------------------------

// A registered PC after its wait, as the supervisor finds it.
void set_waited(FakeService& s) {
  s.fake.files.put(kConfigPath, kRegistered);
  ASSERT_TRUE(registration_wait_pass(s.gv, s.fake.platform));
}

TEST(Supervisor, RetriesEveryFiveSecondsUntilTheListComesThenStartsOneThread) {
  FakeService s;
  set_waited(s);
  s.fake.http.fail();
  s.fake.http.reply(500, "");
  s.fake.http.reply(200, R"({"status": "error"})");
  s.fake.http.reply(200, relay_reply(kRelays));
  struct AtSleep {
    std::size_t requests;
    std::size_t threads;
    std::optional<std::string> temp;
  };
  std::vector<AtSleep> at_sleep;
  s.fake.clock.on_sleep = [&](double) {
    at_sleep.push_back(
        {s.fake.http.requests().size(), s.threads.started.size(), s.fake.files.get(kTempPath)});
    if (at_sleep.size() == 6) throw StopLoop{};
  };
  DiagCapture diags;

  EXPECT_THROW(supervise(s.ctx), StopLoop);

  EXPECT_EQ(s.fake.clock.sleeps(), std::vector<double>(6, 5.0));
  const std::string before = R"({"reconnectcount": 0, "wsurl": ""})";
  const std::string after = R"({"reconnectcount": 12, "wsurl": "wss://relay0.example/ws"})";
  const std::size_t requests[] = {1, 2, 3, 4, 4, 4};
  const std::size_t threads[] = {0, 0, 0, 1, 1, 1};
  for (std::size_t i = 0; i < at_sleep.size(); ++i) {
    EXPECT_EQ(at_sleep[i].requests, requests[i]) << "pass " << i + 1;
    EXPECT_EQ(at_sleep[i].threads, threads[i]) << "pass " << i + 1;
    EXPECT_EQ(at_sleep[i].temp, i < 3 ? before : after) << "pass " << i + 1;
  }
  for (const auto& request : s.fake.http.requests())
    EXPECT_EQ(request.url, "https://svc.example/api/getserverlists.php");
  EXPECT_EQ(s.threads.names(), std::vector<std::string>{"start_websocket"});
  EXPECT_EQ(s.gv.serverlist.get(), Json::parse(kRelays));
  EXPECT_TRUE(s.fake.websocket.connections().empty()) << "no relay is contacted before the thread runs";
}

TEST(Supervisor, AFailedServerChoiceStartsNothingAndTheNextPassFetchesAgain) {
  FakeService s;
  set_waited(s);
  s.fake.http.reply(200, relay_reply("[]"));
  s.fake.http.reply(200, relay_reply(kRelays));
  DiagCapture diags;

  check_and_start_thread(s.ctx);
  EXPECT_TRUE(s.threads.started.empty());
  EXPECT_EQ(diags.lines().size(), 1u);

  check_and_start_thread(s.ctx);
  EXPECT_EQ(s.fake.http.requests().size(), 2u);
  EXPECT_EQ(s.threads.names(), std::vector<std::string>{"start_websocket"});
  EXPECT_EQ(s.gv.ws_url.get(), "wss://relay0.example/ws");
}

TEST(Supervisor, AThreadThatCannotStartIsTriedAgainAtTheNextPass) {
  FakeService s;
  set_waited(s);
  s.fake.http.reply(200, relay_reply(kRelays));
  s.fake.http.reply(200, relay_reply(kRelays));
  s.threads.on_start = [&](const std::string&) {
    if (s.fake.http.requests().size() == 1)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  DiagCapture diags;
  check_and_start_thread(s.ctx);
  EXPECT_TRUE(s.threads.started.empty());
  EXPECT_EQ(diags.lines().size(), 1u);
  check_and_start_thread(s.ctx);
  EXPECT_EQ(s.threads.names(), std::vector<std::string>{"start_websocket"});
  check_and_start_thread(s.ctx);
  EXPECT_EQ(s.fake.http.requests().size(), 2u);
}

TEST(Supervisor, TheConnectionThreadRunsTheConnectionLoop) {
  FakeService s;
  set_waited(s);
  s.fake.http.reply(200, relay_reply(kRelays));
  check_and_start_thread(s.ctx);
  ASSERT_EQ(s.threads.started.size(), 1u);
  s.fake.websocket.add_script(
      [](testing::FakeConnection&) -> WebSocketConnection::RunOutcome { throw StopLoop{}; });
  DiagCapture diags;
  EXPECT_THROW(s.threads.started[0].body(), StopLoop);
  ASSERT_EQ(s.fake.websocket.connections().size(), 1u);
  EXPECT_EQ(s.fake.websocket.connections()[0]->url.rfind("wss://relay1.example/?source=pcagent&", 0), 0u);
}

// ---- the whole start-up -----------------------------------------------------------------------------------

TEST(RunService, StartUpFailuresEndTheServiceWithTheCauseNamed) {
  const struct {
    const char* name;
    bool deployment;
    const char* config;
    bool appdata;
    bool network;
    const char* named;
  } cases[] = {
      {"no deployment.json", false, kRegistered, true, true, "deployment.json"},
      {"config.json refused", true, "not json", true, true, "config.json"},
      {"no program data directory", true, kRegistered, false, true, "program data directory"},
      {"no network counters", true, kRegistered, true, false, "Network byte totals"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    if (c.deployment) fake.files.put(kDeploymentPath, kDeployment);
    fake.files.put(kConfigPath, c.config);
    if (!c.appdata) fake.environment.appdata_value.reset();
    if (!c.network) fake.processes.network.reset();
    DiagCapture diags;
    EXPECT_EQ(run_service(fake.platform), kStartupFailed) << c.name;
    ASSERT_FALSE(diags.lines().empty()) << c.name;
    EXPECT_NE(diags.lines().back().find(c.named), std::string::npos)
        << c.name << ": " << diags.lines().back();
    EXPECT_TRUE(fake.http.requests().empty()) << c.name;
  }
}

TEST(RunService, WaitsThenSupervisesOnTheCallingThread) {
  FakePlatform fake;
  fake.files.put(kDeploymentPath, kDeployment);
  fake.files.put(kConfigPath, kRegistered);
  fake.http.reply(200, relay_reply(kRelays));
  FakeThreads threads;
  std::vector<std::pair<std::size_t, std::size_t>> requests_and_threads;
  fake.clock.on_sleep = [&](double) {
    requests_and_threads.emplace_back(fake.http.requests().size(), threads.started.size());
    if (requests_and_threads.size() == 3) throw StopLoop{};
  };
  DiagCapture diags;

  EXPECT_THROW(
      (void)run_service(fake.platform, [&](ServiceContext& ctx) { ctx.start_thread = threads.starter(); }),
      StopLoop);

  EXPECT_EQ(fake.clock.sleeps(), (std::vector<double>{1.0, 5.0, 5.0}));
  EXPECT_EQ(requests_and_threads, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 4}, {1, 4}}));
  EXPECT_EQ(threads.names(), (std::vector<std::string>{"functionvolume", "monitor_inactivity",
                                                       "showshutdowntimer", "start_websocket"}));
}

// The first usage report measures its network rates from a sample taken before the registration wait.
TEST(RunService, TheFirstUsageReportAveragesOverTheTimeSinceTheStart) {
  FakePlatform fake;
  fake.files.put(kDeploymentPath, kDeployment);
  fake.files.put(kConfigPath, kRegistered);
  fake.processes.network = NetworkTotals{1000, 1000};
  fake.clock.on_sleep = [&](double) { fake.processes.network = NetworkTotals{1000 + 3000, 1000 + 6000}; };
  std::optional<ResourceUsage> first;
  DiagCapture diags;

  EXPECT_THROW((void)run_service(fake.platform,
                                 [&](ServiceContext& ctx) {
                                   first = ctx.usage.measure();
                                   throw StopLoop{};
                                 }),
               StopLoop);

  // The 1-second wait and the 2-second processor sample.
  EXPECT_EQ(fake.clock.sleeps(), (std::vector<double>{1.0, 2.0}));
  ASSERT_TRUE(first.has_value());
  EXPECT_DOUBLE_EQ(first->bytes_sent, 1000.0);
  EXPECT_DOUBLE_EQ(first->bytes_recv, 2000.0);
}

// The headless macro controller runs its keyboard hook from before the registration wait to the end.
TEST(RunService, RunsTheMacroControllerWithItsKeyboardHookThroughout) {
  FakePlatform fake;
  fake.files.put(kDeploymentPath, kDeployment);
  fake.files.put(kConfigPath, kRegistered);
  std::vector<std::size_t> hooks_in_wait;
  fake.clock.on_sleep = [&](double) { hooks_in_wait.push_back(fake.input.running_keyboard_hooks()); };
  MacroApplication* appt = nullptr;
  DiagCapture diags;
  PlaybackRelease release;

  EXPECT_THROW((void)run_service(
                   fake.platform,
                   [&](ServiceContext& ctx) {
                     appt = ctx.appt;
                     throw StopLoop{};
                   },
                   &release),
               StopLoop);

  EXPECT_EQ(hooks_in_wait, std::vector<std::size_t>{1});
  EXPECT_NE(appt, nullptr);
  EXPECT_EQ(fake.input.running_keyboard_hooks(), 0u);
  EXPECT_EQ(fake.input.mouse_hooks_started, 0);
  // A stop request that comes after the controller has gone finds nothing to release (under ASan, a use
  // of the destroyed controller would end the test).
  release.release_now();
  EXPECT_TRUE(fake.input.log().empty());
}

// ---- restart ----------------------------------------------------------------------------------------------

TEST(RestartProgram, AsksTheShellAndReportsWhenNoNewProcessStarted) {
  for (bool starts : {true, false}) {
    FakeService s;
    MacroApplication appt{s.gv, s.fake.platform};
    s.ctx.appt = &appt;
    s.fake.shell.restart_starts = starts;
    DiagCapture diags;
    restart_program(s.ctx);
    EXPECT_EQ(s.fake.shell.restarts.load(), 1);
    EXPECT_EQ(diags.lines().size(), starts ? 1u : 2u);
    EXPECT_TRUE(s.fake.input.log().empty());
  }
}

void releases_what_the_running_macro_holds(bool stop_request) {
  FakeService s;
  DiagCapture diags;
  const std::string dir = testing::kProgramDir + "\\Macros";
  s.gv.macros_dir.set(dir);
  ASSERT_TRUE(s.fake.files.create_directories(dir));
  s.gv.currentmacro.set(macro_file_path(s.gv, "drag"));
  const Json events = Json::parse(R"([
      {"type": "keyboardEvent", "key": "Key.shift", "timestamp": 0, "pressed": true},
      {"type": "leftClickEvent", "x": 1, "y": 1, "timestamp": 0, "pressed": true},
      {"type": "cursorMove", "x": 9, "y": 9, "timestamp": 120}])");
  s.fake.files.put(s.gv.currentmacro.get(), dump_macro_file(Json{{"events", events}}));
  MacroApplication appt{s.gv, s.fake.platform};
  s.ctx.appt = &appt;
  // The worker is held in its wait until the releases have been made, so that it could not have finished
  // the wait first.
  std::promise<void> waiting;
  std::atomic<bool> first{true}, gave_up{false};
  s.fake.clock.on_sleep = [&](double) {
    if (first.exchange(false)) waiting.set_value();
    if (gave_up) return;
    if (!testing::spin_until([&] {
          auto log = s.fake.input.log();
          return std::find(log.begin(), log.end(), "release middle") != log.end();
        }))
      gave_up = true;
  };
  std::vector<std::string> at_restart;
  s.fake.shell.on_restart = [&] { at_restart = s.fake.input.log(); };
  PlaybackRelease release;
  release.attach(&appt);
  appt.start_playback();
  waiting.get_future().wait();
  if (stop_request) {
    release.release_now();
  } else {
    restart_program(s.ctx);
  }
  const std::vector<std::string> released{"press vk 160",   "move 1 1",     "press left",
                                          "release vk 160", "release left", "release middle"};
  if (!stop_request) {
    EXPECT_EQ(at_restart, released);
  }
  // Where the restart could not start a new process, the service goes on with the controller idle.
  appt.macro_instance().join_workers();
  EXPECT_EQ(s.fake.input.log(), released);
  EXPECT_FALSE(appt.playing());
}

// The restart ends the process at once, so a macro playing then (a relay drop while watched is when an
// operator runs one) would leave Shift and the left button held on the PC: they are released first, as at
// the end of a run, and the run goes no further. A stop request from another program (the setup window's
// restart, the installer) takes the same release, through the controller that run_service registered.
TEST(RestartProgram, ReleasesWhatTheRunningMacroHoldsBeforeTheProcessEnds) {
  for (bool stop_request : {false, true}) {
    SCOPED_TRACE(stop_request ? "stop request" : "restart");
    releases_what_the_running_macro_holds(stop_request);
  }
}

TEST(GuardedThreadBody, AnExceptionEndsTheBodyWithALineNamingTheThread) {
  testing::DiagCapture diags;
  auto body = guarded_thread_body("updatescreentime", [] { throw std::runtime_error("out of memory"); });
  EXPECT_NO_THROW(body());
  EXPECT_EQ(diags.lines(), std::vector<std::string>{"The updatescreentime thread stops: out of memory"});
  int runs = 0;
  guarded_thread_body("resourceusage", [&runs] { ++runs; })();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(diags.lines().size(), 1u);
}

}  // namespace
}  // namespace quillane
