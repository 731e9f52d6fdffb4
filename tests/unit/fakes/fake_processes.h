#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes.h"

namespace quillane::testing {

// Answers the test set up, and records what was asked of it in `calls()` ("open 42", "terminate 42",
// "wait 42 3", "kill 42", "stop service 3"); a test may add its own entries (note) to see the order of
// everything.
class FakeProcesses final : public Processes {
 public:
  // How one process answers when it is opened for ending. `waits` are the results of successive waits
  // (the last one repeats).
  struct Target {
    bool terminate_ok = true;
    bool kill_ok = true;
    std::deque<WaitResult> waits{WaitResult::ended};
  };

  // Each cpu_times() takes the next snapshot; the last one repeats.
  std::deque<std::optional<CpuTimes>> cpu{CpuTimes{}};
  std::optional<MemoryStatus> memory = MemoryStatus{16ull << 30, 8ull << 30};
  std::optional<NetworkTotals> network = NetworkTotals{};
  int processors = 4;
  std::optional<std::vector<ProcessInfo>> processes = std::vector<ProcessInfo>{};
  std::optional<ForegroundWindow> foreground;
  std::map<std::uint32_t, Target> targets;
  // Each stop_service() takes the next answer (the last one repeats); `on_stop_service` runs first.
  std::deque<bool> service_stops{true};
  std::function<void()> on_stop_service;
  // Yields inside list_processes() and network_totals(), so that callers the code under test fails to
  // serialise overlap there and are counted.
  int overlap_yields = 0;

  std::optional<CpuTimes> cpu_times() override {
    std::lock_guard lock(mutex_);
    auto value = cpu.front();
    if (cpu.size() > 1) cpu.pop_front();
    return value;
  }
  std::optional<MemoryStatus> memory_status() override {
    std::lock_guard lock(mutex_);
    return memory;
  }
  std::optional<NetworkTotals> network_totals() override {
    overlap_window(network_readers_, most_network_readers_, overlap_yields);
    std::lock_guard lock(mutex_);
    return network;
  }
  int processor_count() override { return processors; }
  std::optional<std::vector<ProcessInfo>> list_processes() override {
    overlap_window(listers_, most_listers_, overlap_yields);
    std::lock_guard lock(mutex_);
    return processes;
  }
  std::optional<ForegroundWindow> foreground_window() override {
    std::lock_guard lock(mutex_);
    return foreground;
  }
  std::unique_ptr<ProcessHandle> open_process(std::uint32_t pid) override {
    note("open " + std::to_string(pid));
    std::lock_guard lock(mutex_);
    auto it = targets.find(pid);
    if (it == targets.end()) return nullptr;
    return std::make_unique<Handle>(*this, pid, it->second);
  }

  bool stop_service(double seconds) override {
    if (on_stop_service) on_stop_service();
    char text[64];
    std::snprintf(text, sizeof text, "stop service %g", seconds);
    note(text);
    std::lock_guard lock(mutex_);
    bool stopped = service_stops.front();
    if (service_stops.size() > 1) service_stops.pop_front();
    return stopped;
  }

  void note(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The most callers that were inside list_processes() / network_totals() at the same moment.
  int most_concurrent_listings() const { return most_listers_; }
  int most_concurrent_network_reads() const { return most_network_readers_; }

 private:
  class Handle final : public ProcessHandle {
   public:
    Handle(FakeProcesses& owner, std::uint32_t pid, Target& target)
        : owner_(owner), pid_(pid), target_(target) {}
    bool terminate() override {
      owner_.note("terminate " + std::to_string(pid_));
      return target_.terminate_ok;
    }
    WaitResult wait_for_exit(double seconds) override {
      char text[64];
      std::snprintf(text, sizeof text, "wait %u %g", static_cast<unsigned>(pid_), seconds);
      owner_.note(text);
      WaitResult r = target_.waits.front();
      if (target_.waits.size() > 1) target_.waits.pop_front();
      return r;
    }
    bool kill() override {
      owner_.note("kill " + std::to_string(pid_));
      return target_.kill_ok;
    }

   private:
    FakeProcesses& owner_;
    std::uint32_t pid_;
    Target& target_;
  };

  // Runs without the fake's own lock, which would serialise the callers itself.
  static void overlap_window(std::atomic<int>& inside, std::atomic<int>& most, int yields) {
    int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    for (int i = 0; i < yields; ++i) std::this_thread::yield();
    --inside;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::atomic<int> listers_{0};
  std::atomic<int> most_listers_{0};
  std::atomic<int> network_readers_{0};
  std::atomic<int> most_network_readers_{0};
};

}  // namespace quillane::testing
