#include "service/task_list.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_clock.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_processes.h"
#include "shared/failure.h"

namespace quillane {
namespace {

using testing::DiagCapture;
using testing::FakeClock;
using testing::FakeProcesses;

constexpr std::uint64_t kGiB = 1ull << 30;

ProcessInfo readable(std::uint32_t pid, std::string name, std::uint64_t cpu_time, std::uint64_t working_set,
                     std::uint64_t created = 1) {
  return ProcessInfo{pid, std::move(name), ProcessCounters{created, cpu_time, working_set}, 0};
}
ProcessInfo refused(std::uint32_t pid, std::string name) { return ProcessInfo{pid, std::move(name), {}, 5}; }

// One line per entry, so a whole list compares in one expectation and a mismatch shows where.
std::vector<std::string> lines(const Json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(dump_line(e));
  return out;
}

class TaskListTest : public ::testing::Test {
 protected:
  TaskListTest() {
    processes.memory = MemoryStatus{16 * kGiB, 4 * kGiB};
    processes.processors = 4;
  }

  FakeClock clock;
  FakeProcesses processes;
  TaskListBuilder builder{processes, clock};
};

TEST_F(TaskListTest, FirstBuildListsReadableProcessesInOrderWithNoProcessorUseYet) {
  processes.processes = std::vector<ProcessInfo>{
      refused(4, "System"),
      readable(612, "explorer.exe", 5'000'000, kGiB / 2),
      refused(700, "csrss.exe"),
      readable(9000, "game.exe", 90'000'000, 4 * kGiB),
  };
  DiagCapture diags;
  EXPECT_EQ(lines(builder.build()), (std::vector<std::string>{
                                        "{\"program_name\": \"explorer.exe\", \"pid\": 612, \"cpu_usage\": "
                                        "0.0, \"mem_usage\": 3.13, \"active\": null}",
                                        "{\"program_name\": \"game.exe\", \"pid\": 9000, \"cpu_usage\": 0.0, "
                                        "\"mem_usage\": 25.0, \"active\": null}",
                                    }));
  auto reported = diags.lines();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_NE(reported[0].find("System (4)"), std::string::npos) << reported[0];
  EXPECT_NE(reported[1].find("csrss.exe (700)"), std::string::npos) << reported[1];

  // The next builds stay quiet about the same refusals; a newly refused process is reported once.
  (void)builder.build();
  EXPECT_EQ(diags.lines().size(), 2u);
  processes.processes->push_back(refused(800, "lsass.exe"));
  (void)builder.build();
  (void)builder.build();
  ASSERT_EQ(diags.lines().size(), 3u);
  EXPECT_NE(diags.lines()[2].find("lsass.exe (800)"), std::string::npos) << diags.lines()[2];
}

// Over 5 s on 4 processors there are 20 processor-seconds, 2e8 units of 100 ns.
TEST_F(TaskListTest, ProcessorUseIsTheShareOfAllProcessorsSinceThePreviousBuild) {
  processes.processes = std::vector<ProcessInfo>{
      readable(10, "busy.exe", 1'000'000, 0),
      readable(11, "light.exe", 1'000'000, 0),
      readable(12, "reused.exe", 1'000'000, 0, /*created=*/1),
      refused(13, "flaky.exe"),
  };
  (void)builder.build();
  clock.advance(5);
  processes.processes = std::vector<ProcessInfo>{
      readable(10, "busy.exe", 1'000'000 + 100'000'000, 0),
      readable(11, "light.exe", 1'000'000 + 333'333, 0),
      readable(12, "other.exe", 1'000'000 + 50'000'000, 0, /*created=*/7),
      readable(13, "flaky.exe", 80'000'000, 0),
      readable(14, "new.exe", 80'000'000, 0),
  };
  EXPECT_EQ(lines(builder.build()), (std::vector<std::string>{
                                        "{\"program_name\": \"busy.exe\", \"pid\": 10, \"cpu_usage\": 50.0, "
                                        "\"mem_usage\": 0.0, \"active\": null}",
                                        "{\"program_name\": \"light.exe\", \"pid\": 11, \"cpu_usage\": 0.17, "
                                        "\"mem_usage\": 0.0, \"active\": null}",
                                        "{\"program_name\": \"other.exe\", \"pid\": 12, \"cpu_usage\": 0.0, "
                                        "\"mem_usage\": 0.0, \"active\": null}",
                                        "{\"program_name\": \"flaky.exe\", \"pid\": 13, \"cpu_usage\": 0.0, "
                                        "\"mem_usage\": 0.0, \"active\": null}",
                                        "{\"program_name\": \"new.exe\", \"pid\": 14, \"cpu_usage\": 0.0, "
                                        "\"mem_usage\": 0.0, \"active\": null}",
                                    }));
  // The third build measures from the second, not the first.
  clock.advance(10);
  processes.processes = std::vector<ProcessInfo>{readable(13, "flaky.exe", 80'000'000 + 40'000'000, 0)};
  EXPECT_EQ(lines(builder.build()),
            std::vector<std::string>{"{\"program_name\": \"flaky.exe\", \"pid\": 13, \"cpu_usage\": 10.0, "
                                     "\"mem_usage\": 0.0, \"active\": null}"});
}

// The system's process information starts with a record for id 0 whose time is the processors' idle time:
// on 4 processors 70 % idle over 5 s it gains 1.4e8 units, which would list it at 70 %, above every program.
TEST_F(TaskListTest, TheIdleProcessIsLeftOutOfEveryBuild) {
  DiagCapture diags;
  processes.processes = std::vector<ProcessInfo>{
      readable(0, "[System Process]", 9'000'000'000, 8192, /*created=*/0),
      readable(10, "game.exe", 1'000'000, 0),
  };
  const std::vector<std::string> first = lines(builder.build());
  clock.advance(5);
  processes.processes = std::vector<ProcessInfo>{
      readable(0, "[System Process]", 9'000'000'000 + 140'000'000, 8192, /*created=*/0),
      readable(10, "game.exe", 1'000'000 + 60'000'000, 0),
  };
  EXPECT_EQ(first, std::vector<std::string>{"{\"program_name\": \"game.exe\", \"pid\": 10, \"cpu_usage\": "
                                            "0.0, \"mem_usage\": 0.0, \"active\": null}"});
  EXPECT_EQ(lines(builder.build()),
            std::vector<std::string>{"{\"program_name\": \"game.exe\", \"pid\": 10, \"cpu_usage\": 30.0, "
                                     "\"mem_usage\": 0.0, \"active\": null}"});
  // Also when its values cannot be read, as through a handle, it is no process to report.
  processes.processes = std::vector<ProcessInfo>{refused(0, "[System Process]")};
  EXPECT_TRUE(builder.build().empty());
  EXPECT_TRUE(diags.lines().empty());
}

TEST_F(TaskListTest, OnlyTheOwnerOfTheForegroundWindowIsActive) {
  const struct {
    const char* name;
    std::optional<ForegroundWindow> foreground;
    std::vector<std::string> actives;
  } cases[] = {
      {"owned by a listed process",
       ForegroundWindow{22, "Notepad - notes.txt"},
       {"null", "\"Notepad - notes.txt\"", "null"}},
      {"a window without a title", ForegroundWindow{33, ""}, {"null", "null", "\"\""}},
      {"owner not in the list", ForegroundWindow{99, "Elsewhere"}, {"null", "null", "null"}},
      {"lookup failed", std::nullopt, {"null", "null", "null"}},
  };
  for (const auto& c : cases) {
    processes.foreground = c.foreground;
    processes.processes = std::vector<ProcessInfo>{
        readable(11, "a.exe", 0, 0), readable(22, "notepad.exe", 0, 0), readable(33, "c.exe", 0, 0)};
    std::vector<std::string> actives;
    for (const auto& entry : builder.build()) actives.push_back(dump_line(entry["active"]));
    EXPECT_EQ(actives, c.actives) << c.name;
  }
}

TEST_F(TaskListTest, ListOrMemorySizeUnreadableFailsTheWholeBuild) {
  const struct {
    const char* name;
    void (*break_it)(FakeProcesses&);
  } cases[] = {
      {"process list", [](FakeProcesses& p) { p.processes.reset(); }},
      {"memory status", [](FakeProcesses& p) { p.memory.reset(); }},
      {"memory of no size",
       [](FakeProcesses& p) {
         p.memory = MemoryStatus{0, 0};
       }},
  };
  for (const auto& c : cases) {
    FakeProcesses p;
    p.processes = std::vector<ProcessInfo>{readable(1, "a.exe", 0, 0)};
    c.break_it(p);
    TaskListBuilder b(p, clock);
    EXPECT_THROW((void)b.build(), Failure) << c.name;
  }
}

// The reporters and the process kill build on different threads; builds must not interleave, or one would
// measure another's processes against its own interval.
TEST_F(TaskListTest, BuildsOnSeveralThreadsRunOneAtATime) {
  processes.overlap_yields = 50;
  processes.processes = std::vector<ProcessInfo>{readable(1, "a.exe", 0, 0)};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) (void)builder.build();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(processes.most_concurrent_listings(), 1);
}

}  // namespace
}  // namespace quillane
