#include "platform/processes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quillane {
namespace {

constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kInvalidParameter = 87;

ProcessCounters counters_of(std::uint64_t n) { return ProcessCounters{n * 1000, n * 10, n << 20}; }

// The processes a standard user can open, with their counters; any other id is refused with the given error.
struct HandleReader {
  std::map<std::uint32_t, ProcessCounters> opens;
  std::uint32_t refusal = kAccessDenied;
  std::vector<std::uint32_t> asked;

  ReadCountersByHandle reader() {
    return [this](std::uint32_t pid, std::uint32_t& error) -> std::optional<ProcessCounters> {
      asked.push_back(pid);
      auto it = opens.find(pid);
      if (it == opens.end()) {
        error = refusal;
        return std::nullopt;
      }
      return it->second;
    };
  }
};

std::vector<ProcessInfo> snapshot(const std::vector<std::uint32_t>& pids) {
  std::vector<ProcessInfo> list;
  for (std::uint32_t pid : pids) list.push_back(ProcessInfo{pid, "p" + std::to_string(pid) + ".exe", {}, 0});
  return list;
}

TEST(FillProcessCounters, TheSystemsValuesComeFirstAndAHandleOnlyForAProcessTheyLack) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> in_system;  // ids the system's information lists, each with counters_of(id)
    std::map<std::uint32_t, ProcessCounters> opens;
    std::uint32_t refusal;
    std::vector<std::uint32_t> asked;                 // ids read through a handle
    std::map<std::uint32_t, std::uint32_t> left_out;  // id -> error
  };
  const std::vector<Case> cases = {
      // A service or an elevated launcher refuses the handle, yet its values are the system's.
      {"refused handles", {4, 800, 1200}, {}, kAccessDenied, {}, {}},
      {"started after the system's information",
       {4, 800},
       {{1200, counters_of(1200)}},
       kAccessDenied,
       {1200},
       {}},
      {"ended while it was read", {4, 800}, {}, kInvalidParameter, {1200}, {{1200, kInvalidParameter}}},
      {"no system information",
       {},
       {{4, counters_of(4)}, {1200, counters_of(1200)}},
       kAccessDenied,
       {4, 800, 1200},
       {{800, kAccessDenied}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SystemProcessValues> system;
    for (std::uint32_t pid : c.in_system) system.push_back({pid, counters_of(pid)});
    HandleReader handles{c.opens, c.refusal, {}};
    std::vector<ProcessInfo> list = snapshot({4, 800, 1200});

    fill_process_counters(list, system, handles.reader());

    EXPECT_EQ(handles.asked, c.asked);
    ASSERT_EQ(list.size(), 3u);
    for (const ProcessInfo& p : list) {
      SCOPED_TRACE(p.pid);
      EXPECT_EQ(p.name, "p" + std::to_string(p.pid) + ".exe");
      auto left = c.left_out.find(p.pid);
      if (left != c.left_out.end()) {
        EXPECT_FALSE(p.counters.has_value());
        EXPECT_EQ(p.error, left->second);
        continue;
      }
      ASSERT_TRUE(p.counters.has_value()) << "error " << p.error;
      EXPECT_EQ(p.counters->creation_time, p.pid * 1000u);
      EXPECT_EQ(p.counters->cpu_time, p.pid * 10u);
      EXPECT_EQ(p.counters->working_set_bytes, std::uint64_t{p.pid} << 20);
    }
  }
}

}  // namespace
}  // namespace quillane
