#include "service/resource_usage.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_clock.h"
#include "fakes/fake_processes.h"
#include "shared/failure.h"

namespace quillane {
namespace {

using testing::FakeClock;
using testing::FakeProcesses;

TEST(ResourceUsage, CpuPercentIsTheBusyShareBetweenTwoSnapshots) {
  const struct {
    const char* name;
    CpuTimes before;
    CpuTimes after;
    double percent;
  } cases[] = {
      {"idle", {1000, 4000}, {1800, 4800}, 0.0},
      {"a quarter busy", {1000, 4000}, {1600, 4800}, 25.0},
      {"fully busy", {1000, 4000}, {1000, 4800}, 100.0},
      {"rounded to one decimal", {0, 0}, {2, 3}, 33.3},
      {"no time passed", {1000, 4000}, {1000, 4000}, 0.0},
      {"counters that went back", {1000, 4000}, {900, 3000}, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(cpu_percent(c.before, c.after), c.percent) << c.name;
  }
}

class UsageMeterTest : public ::testing::Test {
 protected:
  UsageMeterTest() {
    processes.network = NetworkTotals{10'000, 50'000};
    processes.cpu = {CpuTimes{100, 1000}, CpuTimes{500, 3000}};
    processes.memory = MemoryStatus{8000, 2000};
  }

  FakeClock clock;
  FakeProcesses processes;
};

TEST_F(UsageMeterTest, ReportSamplesTheProcessorForTwoSecondsOnTheClock) {
  UsageMeter meter(processes, clock);
  clock.advance(10);
  processes.network = NetworkTotals{13'000, 56'000};
  ResourceUsage usage = meter.measure();
  EXPECT_EQ(clock.sleeps(), std::vector<double>{2.0});
  EXPECT_DOUBLE_EQ(usage.cpu_usage, 80.0);  // 400 idle of 2000
  EXPECT_DOUBLE_EQ(usage.ram_usage, 75.0);
  // 12 s since the first sample: the 10 s wait and the 2 s processor sample.
  EXPECT_DOUBLE_EQ(usage.bytes_sent, 3000.0 / 12);
  EXPECT_DOUBLE_EQ(usage.bytes_recv, 6000.0 / 12);
}

// The first report of a new viewing averages over the whole pause since the previous report.
TEST_F(UsageMeterTest, EachReportMeasuresFromThePreviousOne) {
  UsageMeter meter(processes, clock);
  (void)meter.measure();
  clock.advance(98);
  processes.network = NetworkTotals{10'000 + 100'000, 50'000};
  ResourceUsage usage = meter.measure();
  EXPECT_DOUBLE_EQ(usage.bytes_sent, 1000.0);
  EXPECT_DOUBLE_EQ(usage.bytes_recv, 0.0);
}

TEST_F(UsageMeterTest, AFailedReadingEndsTheReportAndKeepsThePreviousSample) {
  const struct {
    const char* name;
    void (*break_it)(FakeProcesses&);
  } cases[] = {
      {"processor", [](FakeProcesses& p) { p.cpu = {std::nullopt}; }},
      {"memory", [](FakeProcesses& p) { p.memory.reset(); }},
      {"memory of no size",
       [](FakeProcesses& p) {
         p.memory = MemoryStatus{0, 0};
       }},
      {"network", [](FakeProcesses& p) { p.network.reset(); }},
  };
  for (const auto& c : cases) {
    FakeClock clk;
    FakeProcesses p;
    p.network = NetworkTotals{1000, 1000};
    UsageMeter meter(p, clk);
    c.break_it(p);
    EXPECT_THROW((void)meter.measure(), Failure) << c.name;

    // Mend it: the next report still measures from the first sample.
    p.cpu = {CpuTimes{}};
    p.memory = MemoryStatus{100, 50};
    p.network = NetworkTotals{1000 + 400, 1000};
    double elapsed = clk.now() + 2.0 - 1'700'000'000.0;
    ResourceUsage usage = meter.measure();
    EXPECT_DOUBLE_EQ(usage.bytes_sent, 400.0 / elapsed) << c.name;
  }
}

TEST_F(UsageMeterTest, NoTimeBetweenSamplesGivesNoRateRatherThanInfinity) {
  UsageMeter meter(processes, clock);
  processes.network = NetworkTotals{20'000, 60'000};
  clock.set_wall(clock.now() - 2.0);  // the processor sample's 2 s are cancelled out
  ResourceUsage usage = meter.measure();
  EXPECT_EQ(usage.bytes_sent, 0.0);
  EXPECT_EQ(usage.bytes_recv, 0.0);

  // The sample was still replaced: rates go on from it.
  clock.advance(3);  // 2 s of sampling + 3 s = 5 s
  processes.network = NetworkTotals{25'000, 60'000};
  EXPECT_DOUBLE_EQ(meter.measure().bytes_sent, 1000.0);
}

TEST_F(UsageMeterTest, StartUpFailsWithoutNetworkCounters) {
  processes.network.reset();
  EXPECT_THROW(UsageMeter(processes, clock), Failure);
}

// Reporters of several connections share one meter: a reporter that read the totals while another replaced
// the sample would compute a rate across the other's interval.
TEST_F(UsageMeterTest, ReportsOnSeveralThreadsNeverReadTheSampleHalfReplaced) {
  processes.overlap_yields = 50;
  UsageMeter meter(processes, clock);
  std::vector<std::thread> reporters;
  for (int t = 0; t < 4; ++t) {
    reporters.emplace_back([&] {
      for (int i = 0; i < 25; ++i) (void)meter.measure();
    });
  }
  for (auto& r : reporters) r.join();
  EXPECT_EQ(processes.most_concurrent_network_reads(), 1);
}

}  // namespace
}  // namespace quillane
