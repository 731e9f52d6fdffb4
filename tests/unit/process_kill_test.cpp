#include "service/process_kill.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/fake_processes.h"
#include "shared/failure.h"

namespace quillane {
namespace {

using testing::DiagCapture;
using testing::FakeProcesses;
using Calls = std::vector<std::string>;

// Runs one kill against `target` as process 42 and answers what happened, task-list sends included.
struct KillRun {
  Calls calls;
  std::size_t diag_lines = 0;
};

KillRun kill(const Json& pid, std::optional<FakeProcesses::Target> target, bool send_ok = true,
             bool list_fails = false) {
  FakeProcesses processes;
  if (target) processes.targets[42] = *target;
  DiagCapture diags;
  kill_process_hard(pid, processes, [&] {
    processes.note("tasklist");
    if (list_fails) throw Failure("The process list cannot be read");
    return send_ok;
  });
  return KillRun{processes.calls(), diags.lines().size()};
}

TEST(ProcessKill, SequenceForEachWayTheProcessAnswers) {
  using W = WaitResult;
  const struct {
    const char* name;
    FakeProcesses::Target target;
    Calls calls;
    std::size_t diag_lines;
  } cases[] = {
      {"ends within the wait",
       {true, true, {W::ended}},
       {"open 42", "terminate 42", "tasklist", "wait 42 3"},
       0},
      {"still running after 3 s: forced end and a second list",
       {true, true, {W::still_running}},
       {"open 42", "terminate 42", "tasklist", "wait 42 3", "kill 42", "tasklist"},
       0},
      {"termination refused", {false, true, {W::ended}}, {"open 42", "terminate 42"}, 0},
      {"wait failed", {true, true, {W::failed}}, {"open 42", "terminate 42", "tasklist", "wait 42 3"}, 0},
      {"forced end refused",
       {true, false, {W::still_running}},
       {"open 42", "terminate 42", "tasklist", "wait 42 3", "kill 42"},
       0},
  };
  for (const auto& c : cases) {
    KillRun run = kill(42, c.target);
    EXPECT_EQ(run.calls, c.calls) << c.name;
    EXPECT_EQ(run.diag_lines, c.diag_lines) << c.name;
  }
}

TEST(ProcessKill, PidAsNumberFractionOrDecimalText) {
  const Json pids[] = {42, 42.9, "42", " 42 ", 42u};
  for (const Json& pid : pids) {
    EXPECT_EQ(kill(pid, FakeProcesses::Target{}).calls.front(), "open 42") << pid.dump();
  }
}

TEST(ProcessKill, UnusablePidIsReportedAndNothingHappens) {
  const Json pids[] = {"forty-two",       "4.2",         "", -1, 4294967296ll, nullptr, true,
                       Json::array({42}), Json::object()};
  for (const Json& pid : pids) {
    KillRun run = kill(pid, FakeProcesses::Target{});
    EXPECT_TRUE(run.calls.empty()) << pid.dump();
    EXPECT_EQ(run.diag_lines, 1u) << pid.dump();
  }
}

// An id that does not exist sends nothing, not even a task list; the seam reports it.
TEST(ProcessKill, NoSuchProcessSendsNothing) { EXPECT_EQ(kill(42, std::nullopt).calls, Calls{"open 42"}); }

TEST(ProcessKill, AFailedFirstListSkipsTheWaitAndTheForcedEnd) {
  const struct {
    const char* name;
    bool send_ok;
    bool list_fails;
  } cases[] = {{"send refused", false, false}, {"list could not be built", true, true}};
  for (const auto& c : cases) {
    KillRun run =
        kill(42, FakeProcesses::Target{true, true, {WaitResult::still_running}}, c.send_ok, c.list_fails);
    EXPECT_EQ(run.calls, (Calls{"open 42", "terminate 42", "tasklist"})) << c.name;
    EXPECT_EQ(run.diag_lines, 1u) << c.name;
  }
}

}  // namespace
}  // namespace quillane
