#pragma once

#include <cstdint>
#include <mutex>

#include "platform/clock.h"
#include "platform/processes.h"
#include "service/messages.h"

namespace quillane {

// Busy share of all processors between two snapshots, in percent; 0 when no time passed between them.
[[nodiscard]] double cpu_percent(const CpuTimes& before, const CpuTimes& after);

// Measures usage reports: processor and memory use in percent rounded to one decimal, network bytes a second
// since the previous sample, unrounded. One meter per service process, shared by the usage reporters of every
// connection (it must outlive them); `measure` may run on several threads at once.
class UsageMeter {
 public:
  // Takes the first network sample, the base of the first report's rates. Throws Failure when the counters
  // cannot be read: that is a failure of the service's start-up.
  UsageMeter(Processes& processes, Clock& clock);
  UsageMeter(const UsageMeter&) = delete;
  UsageMeter& operator=(const UsageMeter&) = delete;

  // Samples the processor over 2 seconds (sleeping on the clock), reads memory, then the network totals and
  // the time, and replaces the previous network sample with them. Throws Failure when a figure cannot be
  // read; the previous sample stays then.
  [[nodiscard]] ResourceUsage measure();

 private:
  struct NetworkSample {
    NetworkTotals totals;
    double time = 0;
  };
  NetworkSample read_network() const;

  Processes& processes_;
  Clock& clock_;
  // Read and replaced as one unit: the totals and the time are read under the lock too, so two reporters
  // never compute a rate across each other's samples.
  std::mutex mutex_;
  NetworkSample previous_;
};

}  // namespace quillane
