// One task-list build over 300 processes, as the reporter makes every 5 seconds while a viewer watches, with
// and without writing the list as the one-line text that the message carries.
#include <benchmark/benchmark.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_processes.h"
#include "service/task_list.h"

namespace quillane::bench {
namespace {

constexpr int kProcesses = 300;

void fill(testing::FakeProcesses& processes) {
  std::vector<ProcessInfo> list;
  for (int i = 0; i < kProcesses; ++i) {
    std::uint32_t pid = 4 * static_cast<std::uint32_t>(i + 1);
    list.push_back(ProcessInfo{pid, "process-" + std::to_string(i) + ".exe",
                               ProcessCounters{1000u + pid, 10'000'000ull * i, 50ull << 20}, 0});
  }
  processes.processes = std::move(list);
  processes.foreground = ForegroundWindow{4 * 150, "Untitled - Notepad"};
}

void BM_TaskListBuild(benchmark::State& state) {
  testing::FakeClock clock;
  testing::FakeProcesses processes;
  fill(processes);
  TaskListBuilder builder(processes, clock);
  for (auto _ : state) {
    clock.advance(5);
    Json list = builder.build();
    benchmark::DoNotOptimize(list.size());
  }
}
BENCHMARK(BM_TaskListBuild)->Unit(benchmark::kMicrosecond);

void BM_TaskListBuildAndText(benchmark::State& state) {
  testing::FakeClock clock;
  testing::FakeProcesses processes;
  fill(processes);
  TaskListBuilder builder(processes, clock);
  std::size_t bytes = 0;
  for (auto _ : state) {
    clock.advance(5);
    std::string text = dump_line(builder.build());
    benchmark::DoNotOptimize(text.data());
    bytes = text.size();
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TaskListBuildAndText)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillane::bench
