#include "platform/processes.h"

#include <unordered_map>

namespace quillane {

void fill_process_counters(std::vector<ProcessInfo>& list, const std::vector<SystemProcessValues>& system,
                           const ReadCountersByHandle& read_by_handle) {
  std::unordered_map<std::uint32_t, const ProcessCounters*> by_pid;
  by_pid.reserve(system.size());
  for (const SystemProcessValues& entry : system) by_pid.emplace(entry.pid, &entry.counters);
  for (ProcessInfo& process : list) {
    auto found = by_pid.find(process.pid);
    if (found != by_pid.end()) {
      process.counters = *found->second;
      continue;
    }
    process.counters = read_by_handle(process.pid, process.error);
  }
}

}  // namespace quillane
