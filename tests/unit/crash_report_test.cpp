#include "shared/crash_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"

namespace quillane {
namespace {

TEST(CrashReport, ADumpIsNamedByProgramLocalTimeAndProcess) {
  LocalTime t;
  t.year = 2027;
  t.month = 1;
  t.day = 4;
  t.hour = 9;
  t.minute = 5;
  t.second = 7;
  EXPECT_EQ(dump_file_name("quillaneservice", t, 3964), "quillaneservice-20270104-090507-3964.dmp");
}

TEST(CrashReport, TheOldestDumpsOfTheProgramGoFirstAndOthersAreLeft) {
  std::vector<DumpFile> files = {
      {"quillaneservice-20270104-090506-7.dmp", 60},
      {"quillaneservice-20270104-090500-1.dmp", 10},
      {"Quillane-20270101-000000-9.dmp", 1},          // the setup window's: not counted
      {"quillaneservice-crashes.json", 2},            // no dump
      {"QUILLANESERVICE-20270104-090502-3.DMP", 30},  // Windows names ignore letter case
      {"quillaneservice-20270104-090501-2.dmp", 20},
      {"quillaneservice-20270104-090505-6.dmp", 50},
      {"quillaneservice-20270104-090503-4.dmp", 40},
      {"quillaneservice-20270104-090504-5.dmp", 40},  // same write time: by name
  };
  EXPECT_EQ(dumps_to_remove("quillaneservice", files),
            (std::vector<std::string>{"quillaneservice-20270104-090500-1.dmp",
                                      "quillaneservice-20270104-090501-2.dmp"}));
  EXPECT_TRUE(dumps_to_remove("quillaneservice", {files.begin(), files.begin() + 5}).empty());
  EXPECT_TRUE(dumps_to_remove("Quillane", files).empty());
}

TEST(CrashReport, TheLineNamesCodeModuleOffsetThreadAndDump) {
  struct Case {
    CrashFacts facts;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{0xC0000005, "quillaneservice.exe", 0x1a2b3, 4120, "writing 0x0",
        "quillaneservice-20270104-090507-3964.dmp", ""},
       "Crash: access violation (0xC0000005) at quillaneservice.exe+0x1A2B3 on thread 4120 (writing 0x0); "
       "dump "
       "quillaneservice-20270104-090507-3964.dmp"},
      {{0xE0510001, "Quillane.exe", 0x10, 8, "uncaught exception: boom", "", "dbghelp could not be loaded"},
       "Crash: std::terminate (0xE0510001) at Quillane.exe+0x10 on thread 8 (uncaught exception: boom); no "
       "dump: "
       "dbghelp could not be loaded"},
      // An address in no module is given whole; a code without a name only as the number.
      {{0x12345678, "", 0x7ff0, 9, "", "x.dmp", ""}, "Crash: (0x12345678) at 0x7FF0 on thread 9; dump x.dmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(crash_line(c.facts), c.line);
}

// A service that crashes again and again, on the fake clock: the wait grows while each copy runs less than
// 10 minutes, a longer run restarts at once but keeps the count, and an hour of running forgets it.
TEST(CrashRestartPolicy, WaitsGrowInALoopAndAnHourOfCalmForgetsThem) {
  struct Step {
    double run;  // seconds the copy runs after its start (after the wait of the previous restart)
    int crashes;
    double delay;
  };
  const std::vector<Step> steps = {
      {0, 1, 0},                                               // the first crash: at once
      {20, 2, 5},                                              // a loop
      {3, 3, 30},   {59, 4, 120}, {1, 5, 600}, {599, 6, 600},  // ten minutes each time from now on
      {600, 7, 0},                                             // ten minutes of running: no loop, but counted
      {30, 8, 600},                                            // and the next loop goes on where it was
      {3599, 9, 0}, {3600, 1, 0},                              // an hour of calm: the count is forgotten
      {10, 2, 5},
  };
  testing::FakeClock clock;
  std::optional<CrashHistory> history;
  double wait = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    clock.advance(wait + steps[i].run);
    RestartDecision decision = next_restart(history, clock.now());
    EXPECT_EQ(decision.history.crashes, steps[i].crashes) << "crash " << i;
    EXPECT_EQ(decision.delay, steps[i].delay) << "crash " << i;
    EXPECT_EQ(decision.history.last_crash, clock.now());
    // Through the file, as the next copy reads it.
    history = parse_crash_history(crash_history_text(decision.history));
    ASSERT_TRUE(history.has_value());
    wait = decision.delay;
  }
}

TEST(CrashRestartPolicy, AClockSetBackCountsAsALoop) {
  testing::FakeClock clock;
  CrashHistory earlier{1, clock.now() + 7200, 0};
  RestartDecision decision = next_restart(earlier, clock.now());
  EXPECT_EQ(decision.history.crashes, 2);
  EXPECT_EQ(decision.delay, 5);
}

TEST(CrashRestartPolicy, TheLogSaysWhenTheServiceStartsAgain) {
  EXPECT_EQ(restart_line(next_restart(std::nullopt, 1000)), "The service starts again now");
  EXPECT_EQ(restart_line(next_restart(CrashHistory{3, 1000, 30}, 1100)),
            "The service crashed 4 times, the last after 70 s of running: it starts again in 2 min");
}

TEST(CrashRestartPolicy, AHistoryFileThatIsNoneIsNoHistory) {
  for (const char* text :
       {"", "not json", "[]", "{\"crashes\": \"3\", \"lastcrash\": 1, \"lastdelay\": 0}",
        "{\"crashes\": 3, \"lastcrash\": 1}", "{\"crashes\": -1, \"lastcrash\": 1, \"lastdelay\": 0}",
        "{\"crashes\": 2, \"lastcrash\": 1, \"lastdelay\": -5}"})
    EXPECT_FALSE(parse_crash_history(text).has_value()) << text;
  EXPECT_EQ(crash_history_text({2, 1700000000.5, 30}),
            R"({"crashes": 2, "lastcrash": 1700000000.5, "lastdelay": 30.0})");
}

}  // namespace
}  // namespace quillane
