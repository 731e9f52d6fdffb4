#include "service/resource_usage.h"

#include <cmath>

#include "shared/failure.h"

namespace quillane {
namespace {

constexpr double kCpuSampleSeconds = 2.0;

double one_decimal(double percent) { return std::round(percent * 10.0) / 10.0; }

// Counters that went down (an interface removed) give a negative rate, as the difference says.
double rate(std::uint64_t now, std::uint64_t before, double elapsed) {
  return (static_cast<double>(now) - static_cast<double>(before)) / elapsed;
}

}  // namespace

double cpu_percent(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total) return 0;
  const double total = static_cast<double>(after.total - before.total);
  const double idle = after.idle > before.idle ? static_cast<double>(after.idle - before.idle) : 0.0;
  if (idle >= total) return 0;
  return one_decimal((total - idle) / total * 100.0);
}

UsageMeter::UsageMeter(Processes& processes, Clock& clock) : processes_(processes), clock_(clock) {
  previous_ = read_network();
}

UsageMeter::NetworkSample UsageMeter::read_network() const {
  auto totals = processes_.network_totals();
  if (!totals) throw Failure("Network byte totals cannot be read");
  return NetworkSample{*totals, clock_.now()};
}

ResourceUsage UsageMeter::measure() {
  auto before = processes_.cpu_times();
  if (!before) throw Failure("Processor times cannot be read");
  clock_.sleep(kCpuSampleSeconds);
  auto after = processes_.cpu_times();
  if (!after) throw Failure("Processor times cannot be read");

  auto memory = processes_.memory_status();
  if (!memory || memory->total_bytes == 0) throw Failure("Memory status cannot be read");
  ResourceUsage report;
  report.cpu_usage = cpu_percent(*before, *after);
  const double total = static_cast<double>(memory->total_bytes);
  const double available = static_cast<double>(memory->available_bytes);
  report.ram_usage = one_decimal((total - available) / total * 100.0);

  std::lock_guard lock(mutex_);
  NetworkSample now = read_network();
  const double elapsed = now.time - previous_.time;
  // Two samples at the same instant, or a clock set back, leave no time to spread the bytes over: report no
  // traffic rather than an infinite or negative rate.
  if (elapsed > 0) {
    report.bytes_sent = rate(now.totals.bytes_sent, previous_.totals.bytes_sent, elapsed);
    report.bytes_recv = rate(now.totals.bytes_received, previous_.totals.bytes_received, elapsed);
  }
  previous_ = now;
  return report;
}

}  // namespace quillane
