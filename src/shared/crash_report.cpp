#include "shared/crash_report.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "shared/jsonform.h"

namespace quillane {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool is_dump_of(std::string_view name, std::string_view program) {
  constexpr std::string_view kSuffix = ".dmp";
  if (name.size() < program.size() + 1 + kSuffix.size()) return false;
  return starts_with_ignoring_case(name, program) && name[program.size()] == '-' &&
         starts_with_ignoring_case(name.substr(name.size() - kSuffix.size()), kSuffix);
}

std::string hex(std::uint64_t value, int digits = 0) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Waits as the log says them.
std::string duration_text(double seconds) {
  if (seconds >= 60 && std::fmod(seconds, 60) == 0)
    return std::to_string(static_cast<long long>(seconds / 60)) + " min";
  return std::to_string(static_cast<long long>(std::llround(seconds))) + " s";
}

constexpr std::array<double, 4> kLoopDelays{5, 30, 120, 600};

}  // namespace

std::string dump_file_name(std::string_view program, const LocalTime& time, std::uint32_t pid) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  return std::string(program) + "-" + stamp + "-" + std::to_string(pid) + ".dmp";
}

std::vector<std::string> dumps_to_remove(std::string_view program, std::vector<DumpFile> files,
                                         std::size_t keep) {
  std::erase_if(files, [program](const DumpFile& f) { return !is_dump_of(f.name, program); });
  std::sort(files.begin(), files.end(), [](const DumpFile& a, const DumpFile& b) {
    return a.written != b.written ? a.written < b.written : a.name < b.name;
  });
  std::vector<std::string> removed;
  for (std::size_t i = 0; i + keep < files.size(); ++i) removed.push_back(files[i].name);
  return removed;
}

std::string exception_name(std::uint32_t code) {
  switch (code) {
    case 0xC0000005:
      return "access violation";
    case 0xC00000FD:
      return "stack overflow";
    case 0xC0000409:
      return "stack buffer overrun";
    case 0xC0000374:
      return "heap corruption";
    case 0xC000001D:
      return "illegal instruction";
    case 0xC0000096:
      return "privileged instruction";
    case 0xC0000094:
      return "integer division by zero";
    case 0xC0000095:
      return "integer overflow";
    case 0xC0000006:
      return "in-page error";
    case 0x80000003:
      return "breakpoint";
    case kCrashTerminate:
      return "std::terminate";
    case kCrashPureVirtualCall:
      return "pure virtual call";
    case kCrashInvalidParameter:
      return "invalid C runtime parameter";
    case kCrashAbort:
      return "abort";
    default:
      return {};
  }
}

std::string crash_line(const CrashFacts& facts) {
  std::string line = "Crash: ";
  if (std::string name = exception_name(facts.code); !name.empty()) line += name + " ";
  line += "(" + hex(facts.code, 8) + ") at ";
  line += facts.module.empty() ? hex(facts.offset) : facts.module + "+" + hex(facts.offset);
  line += " on thread " + std::to_string(facts.thread_id);
  if (!facts.detail.empty()) line += " (" + facts.detail + ")";
  line += facts.dump_name.empty() ? "; no dump: " + facts.dump_problem : "; dump " + facts.dump_name;
  return line;
}

RestartDecision next_restart(const std::optional<CrashHistory>& previous, double now) {
  RestartDecision decision;
  decision.history.last_crash = now;
  if (!previous || previous->crashes <= 0) {
    decision.history.crashes = 1;
    return decision;
  }
  decision.ran = now - (previous->last_crash + previous->last_delay);
  if (decision.ran >= kCrashCalmSeconds) {
    decision.history.crashes = 1;
    return decision;
  }
  decision.history.crashes = previous->crashes + 1;
  if (decision.ran < kCrashLoopSeconds) {
    std::size_t step =
        std::min<std::size_t>(static_cast<std::size_t>(decision.history.crashes - 2), kLoopDelays.size() - 1);
    decision.delay = kLoopDelays[step];
  }
  decision.history.last_delay = decision.delay;
  return decision;
}

std::string restart_line(const RestartDecision& decision) {
  if (decision.delay <= 0) return "The service starts again now";
  return "The service crashed " + std::to_string(decision.history.crashes) + " times, the last after " +
         duration_text(std::max(0.0, std::floor(decision.ran))) + " of running: it starts again in " +
         duration_text(decision.delay);
}

std::string crash_history_text(const CrashHistory& history) {
  return dump_line(Json{
      {"crashes", history.crashes}, {"lastcrash", history.last_crash}, {"lastdelay", history.last_delay}});
}

std::optional<CrashHistory> parse_crash_history(std::string_view text) {
  OutsideJson parsed = parse_outside_json(text);
  if (!parsed || !parsed.value->is_object()) return std::nullopt;
  const Json& v = *parsed.value;
  auto number = [&v](const char* name) -> std::optional<double> {
    auto it = v.find(name);
    if (it == v.end() || !it->is_number()) return std::nullopt;
    double value = it->get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
  };
  auto crashes = number("crashes");
  auto last_crash = number("lastcrash");
  auto last_delay = number("lastdelay");
  if (!crashes || !last_crash || !last_delay || *crashes < 0 || *crashes > 1e6 || *last_delay < 0)
    return std::nullopt;
  return CrashHistory{static_cast<int>(*crashes), *last_crash, *last_delay};
}

}  // namespace quillane
