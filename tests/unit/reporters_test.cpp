#include "service/reporters.h"

#include <gtest/gtest.h>

#include "fakes/fake_service.h"
#include "service/messages.h"
#include "service/protocol.h"

namespace quillane {
namespace {

using testing::DiagCapture;
using testing::FakeConnection;
using testing::FakeProcesses;
using testing::FakeService;
using testing::open_connection;
using testing::StopLoop;
using Texts = std::vector<std::string>;

void set_viewer(FakeService& s, bool present) {
  s.gv.lastupdatefromserver = s.fake.clock.now() - (present ? 0.5 : 10.0);
}

Texts actions(const FakeConnection& connection) {
  Texts out;
  for (const std::string& text : connection.sent())
    out.push_back(parse_json(text).value().at("action").get<std::string>());
  return out;
}

// The programs named by an "updatetasklist" message, in order.
Texts programs(const std::string& message) {
  Texts out;
  Json list = parse_json(parse_json(message).value().at("tasklist").get<std::string>()).value();
  for (const Json& entry : list) out.push_back(entry.at("program_name").get<std::string>());
  return out;
}

// A service whose fake system has a busy processor, used memory and traffic since the first sample.
struct Reporting : FakeService {
  Reporting() {
    gv.userhash.set("uh");
    gv.pctoken.set(Json("tok"));
    gv.screenshotfpstemp = 10;
    fake.processes.cpu = {CpuTimes{100, 1000}, CpuTimes{500, 3000}};
    fake.processes.memory = MemoryStatus{8000, 2000};
    fake.processes.network = NetworkTotals{4000, 8000};
    fake.processes.processes = std::vector<ProcessInfo>{
        ProcessInfo{4, "System", std::nullopt, 5},
        ProcessInfo{612, "explorer.exe", ProcessCounters{1, 100, 800}, 0},
        ProcessInfo{900, "quillaneservice.exe", ProcessCounters{1, 100, 800}, 0},
    };
  }
  std::shared_ptr<FakeConnection> connection = open_connection();
};

// ---- alive and usage reporter -----------------------------------------------------------------------------

TEST(ResourceUsageReporter, WithoutAViewerOnlySetpcisaliveGoesOut) {
  Reporting s;
  set_viewer(s, false);
  EXPECT_TRUE(resourceusage_pass(s.ctx, *s.connection));
  EXPECT_EQ(s.connection->sent(), Texts{R"({"action": "setpcisalive", "pctoken": "tok", "userhash": "uh"})"});
  EXPECT_TRUE(s.fake.clock.sleeps().empty()) << "no processor sample";
  EXPECT_EQ(to_json(s.gv.screenshotfps.get()), Json(8)) << "no rate adjustment";
}

// ping is the time from the previous adjustment to the latest "pingfrompc"; negative when none came since.
TEST(ResourceUsageReporter, AViewerGetsAUsageReportAndTheRateFollowsThePing) {
  const struct {
    double ping;
    std::int64_t fps;
  } cases[] = {{0.05, 10}, {0.3, 3}, {0.7, 2}, {1.5, 1}, {-2.0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("ping " + std::to_string(c.ping));
    Reporting s;
    set_viewer(s, true);
    s.gv.startping = s.fake.clock.now() - 4.0;
    s.gv.endping = s.gv.startping.load() + c.ping;

    EXPECT_TRUE(resourceusage_pass(s.ctx, *s.connection));

    EXPECT_EQ(actions(*s.connection), (Texts{"setpcisalive", "updateresourceusage"}));
    EXPECT_EQ(s.fake.clock.sleeps(), std::vector<double>{2.0}) << "the processor sample";
    // 400 idle of 2000; 6000 of 8000 bytes in use; the traffic since the meter's first sample (no bytes),
    // which the processor sample's 2 s lie between.
    EXPECT_EQ(parse_json(s.connection->sent()[1]).value().at("usage"),
              R"({"cpu_usage": 80.0, "ram_usage": 75.0, "bytes_sent": 2000.0, "bytes_recv": 4000.0})");
    EXPECT_EQ(to_json(s.gv.screenshotfps.get()), Json(c.fps));
    EXPECT_EQ(s.gv.startping.load(), s.fake.clock.now()) << "the next measurement starts after the report";
  }
}

TEST(ResourceUsageReporter, AReportThatFailsEndsOnlyThatReport) {
  const struct {
    const char* name;
    void (*break_it)(Reporting&);
    Texts sent;
  } cases[] = {
      {"processor times unreadable",
       [](Reporting& s) { s.fake.processes.cpu = {std::nullopt}; },
       {"setpcisalive"}},
      {"memory unreadable", [](Reporting& s) { s.fake.processes.memory.reset(); }, {"setpcisalive"}},
      // The connection ends during the processor sample: the report cannot be sent.
      {"report not sent",
       [](Reporting& s) { s.fake.clock.on_sleep = [&s](double) { s.connection->end(); }; },
       {"setpcisalive"}},
  };
  for (const auto& c : cases) {
    Reporting s;
    set_viewer(s, true);
    const double startping = s.gv.startping.load() - 3.0;
    s.gv.startping = startping;
    c.break_it(s);
    DiagCapture diags;
    EXPECT_TRUE(resourceusage_pass(s.ctx, *s.connection)) << c.name;
    EXPECT_EQ(actions(*s.connection), c.sent) << c.name;
    EXPECT_EQ(diags.lines().size(), 1u) << c.name;
    EXPECT_EQ(to_json(s.gv.screenshotfps.get()), Json(8)) << c.name << ": the adjustment was skipped";
    EXPECT_EQ(s.gv.startping.load(), startping) << c.name;
  }
}

TEST(ResourceUsageReporter, PausesTwoSecondsAfterEachPassAndEndsWhenSetpcisaliveFails) {
  Reporting s;
  // Passes: a viewer, then none, then the connection has ended.
  set_viewer(s, true);
  int pauses = 0;
  s.fake.clock.on_sleep = [&](double) {
    if (s.connection->sent().size() < 2) return;  // the processor sample of the first pass
    if (++pauses == 1) set_viewer(s, false);
    if (pauses == 2) s.connection->end();
  };
  DiagCapture diags;
  resourceusage(s.ctx, s.connection);
  EXPECT_EQ(s.fake.clock.sleeps(), (std::vector<double>{2.0, 2.0, 2.0}));
  EXPECT_EQ(actions(*s.connection), (Texts{"setpcisalive", "updateresourceusage", "setpcisalive"}));
  EXPECT_EQ(diags.lines().size(), 1u);
}

// ---- task-list reporter -----------------------------------------------------------------------------------

TEST(TaskManagerList, SendsTheListEveryFiveSecondsWhileAViewerIsPresent) {
  Reporting s;
  const bool viewer[] = {true, false, true, true};
  std::size_t pass = 0;
  set_viewer(s, viewer[0]);
  s.fake.clock.on_sleep = [&](double) {
    if (++pass == std::size(viewer)) throw StopLoop{};
    set_viewer(s, viewer[pass]);
  };
  DiagCapture diags;
  EXPECT_THROW(taskmanagerlist(s.ctx, s.connection), StopLoop);
  EXPECT_EQ(s.fake.clock.sleeps(), std::vector<double>(4, 5.0));
  EXPECT_EQ(actions(*s.connection), Texts(3, "updatetasklist"));
  EXPECT_EQ(programs(s.connection->sent()[0]), (Texts{"explorer.exe", "quillaneservice.exe"}));
}

TEST(TaskManagerList, EndsOnAnEndedConnectionAFailedSendOrAListThatCannotBeMade) {
  const struct {
    const char* name;
    bool viewer;
    void (*break_it)(Reporting&);
  } cases[] = {
      {"connection ended, nobody watching", false, [](Reporting& s) { s.connection->end(); }},
      {"connection ended, a viewer watching", true, [](Reporting& s) { s.connection->end(); }},
      {"a send failed, the connection not ended yet", true, [](Reporting& s) { s.connection->fail_sends(); }},
      {"no process list", true, [](Reporting& s) { s.fake.processes.processes.reset(); }},
  };
  for (const auto& c : cases) {
    Reporting s;
    set_viewer(s, c.viewer);
    c.break_it(s);
    DiagCapture diags;
    taskmanagerlist(s.ctx, s.connection);
    EXPECT_TRUE(s.fake.clock.sleeps().empty()) << c.name;
    EXPECT_TRUE(s.connection->sent().empty()) << c.name;
    ASSERT_FALSE(diags.lines().empty()) << c.name;
    EXPECT_EQ(diags.lines().back().find("The task-list reporter"), 0u)
        << c.name << ": " << diags.lines().back();
  }
}

// ---- process kill -----------------------------------------------------------------------------------------

// A "killprocess" message handled as the program wires it: the lists go out on the connection it came on,
// whether or not a viewer watches.
TEST(ProcessControl, KillRequestsSendTaskListsOnTheirConnection) {
  using W = WaitResult;
  const struct {
    const char* name;
    std::optional<FakeProcesses::Target> target;
    Texts calls;
    std::size_t lists;
  } cases[] = {
      {"ends within the wait",
       FakeProcesses::Target{true, true, {W::ended}},
       {"open 42", "terminate 42", "wait 42 3"},
       1},
      {"still running after the wait",
       FakeProcesses::Target{true, true, {W::still_running}},
       {"open 42", "terminate 42", "wait 42 3", "kill 42"},
       2},
      {"no such process", std::nullopt, {"open 42"}, 0},
  };
  for (const auto& c : cases) {
    Reporting s;
    wire_process_control(s.ctx);
    set_viewer(s, false);
    if (c.target) s.fake.processes.targets[42] = *c.target;
    auto elsewhere = open_connection();
    DiagCapture diags;
    on_message(s.ctx, *s.connection,
               R"({"action": "killprocess", "userhash": "uh", "pctoken": "tok", "pid": 42})");
    EXPECT_EQ(s.fake.processes.calls(), c.calls) << c.name;
    EXPECT_EQ(actions(*s.connection), Texts(c.lists, "updatetasklist")) << c.name;
    EXPECT_TRUE(elsewhere->sent().empty()) << c.name;
  }
}

}  // namespace
}  // namespace quillane
