#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillane {

// Processor time of the whole system, summed over every processor, in 100-ns units since boot. `total` counts
// every state, idle included, so two snapshots give the busy share as 1 - d(idle) / d(total).
struct CpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t total = 0;
};

struct MemoryStatus {
  std::uint64_t total_bytes = 0;      // physical memory
  std::uint64_t available_bytes = 0;  // physical memory that is free or can be reclaimed at once
};

// Byte counters summed over the network interfaces since each came up.
struct NetworkTotals {
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
};

// What the system lets us read of one process.
struct ProcessCounters {
  std::uint64_t creation_time =
      0;                       // 100-ns units; tells a new process apart from an old one with the same id
  std::uint64_t cpu_time = 0;  // kernel plus user time since it started, 100-ns units
  std::uint64_t working_set_bytes = 0;
};

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string name;  // the executable's file name, as the system's process list shows it
  // No value when the system refused to open the process or to give its counters; `error` is then the OS
  // error code.
  std::optional<ProcessCounters> counters;
  std::uint32_t error = 0;
};

// One process's counters as the system's process information gives them: for every process at once, with
// no handle, so also for those that refuse a standard user's handle (services, elevated programs).
struct SystemProcessValues {
  std::uint32_t pid = 0;
  ProcessCounters counters;
};

// Reads one process's counters through a handle of its own; no value, with the OS error in `error`, when
// the process cannot be opened or read.
using ReadCountersByHandle =
    std::function<std::optional<ProcessCounters>(std::uint32_t pid, std::uint32_t& error)>;

// Gives each process of `list` its counters: those of the system's process information for its id, else
// what `read_by_handle` reads (a process that started after that information was taken, or all of them
// when it could not be had). Only a process that has ended by then stays without values.
void fill_process_counters(std::vector<ProcessInfo>& list, const std::vector<SystemProcessValues>& system,
                           const ReadCountersByHandle& read_by_handle);

struct ForegroundWindow {
  std::uint32_t owner_pid = 0;
  std::string title;  // possibly empty
};

enum class WaitResult {
  ended,
  still_running,
  failed,
};

// One process opened for ending it. Holding it keeps the id from naming a different process later. Used by
// one thread at a time.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;

  // Asks the system to end the process; false (reported) when the system refuses.
  [[nodiscard]] virtual bool terminate() = 0;
  // Waits at most `seconds` for the process to end.
  [[nodiscard]] virtual WaitResult wait_for_exit(double seconds) = 0;
  // The forced end after a termination that did not finish: the same request again, for a process whose
  // first termination was held up (the system ends a process only once its pending kernel calls return).
  [[nodiscard]] virtual bool kill() = 0;
};

// The process-information facility. Failures are reported by the implementation with the OS error and
// answered as no value or false; unreadable single processes are marked in their entry and not reported.
// Safe to call from any thread.
class Processes {
 public:
  virtual ~Processes() = default;

  [[nodiscard]] virtual std::optional<CpuTimes> cpu_times() = 0;
  [[nodiscard]] virtual std::optional<MemoryStatus> memory_status() = 0;
  [[nodiscard]] virtual std::optional<NetworkTotals> network_totals() = 0;
  // Logical processors that the system schedules on, at least 1.
  [[nodiscard]] virtual int processor_count() = 0;
  // Every running process, in the system's order; no value when the list itself cannot be made.
  [[nodiscard]] virtual std::optional<std::vector<ProcessInfo>> list_processes() = 0;
  // No value when no window has the focus or its owner cannot be found.
  [[nodiscard]] virtual std::optional<ForegroundWindow> foreground_window() = 0;
  // No value (reported) when there is no such process or the system refuses to let us end it.
  [[nodiscard]] virtual std::unique_ptr<ProcessHandle> open_process(std::uint32_t pid) = 0;
  // Asks this user's monitoring service to end, which releases what a playing macro holds first, and waits
  // at most `seconds` for it to go; true when none runs at the end (also when none ran).
  [[nodiscard]] virtual bool stop_service(double seconds) = 0;

  static std::unique_ptr<Processes> Create();
};

}  // namespace quillane
