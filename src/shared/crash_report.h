#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace quillane {

// What a program that crashed leaves for an engineer, and when the service starts again. The Win32 crash
// handler (platform/win32/crash_handler.h) gathers the facts; the rules over them live here.

// Codes for the ends that the system does not raise as exceptions: the handler reports each as if it were
// one.
inline constexpr std::uint32_t kCrashTerminate = 0xE0510001;         // std::terminate
inline constexpr std::uint32_t kCrashPureVirtualCall = 0xE0510002;   // a pure virtual call
inline constexpr std::uint32_t kCrashInvalidParameter = 0xE0510003;  // an invalid C runtime parameter
inline constexpr std::uint32_t kCrashAbort = 0xE0510004;             // abort

// A program keeps its newest dumps only; each program its own, so a setup window that crashes again and
// again never pushes out the service's.
inline constexpr std::size_t kDumpsKept = 5;

// "<program>-<local time>-<pid>.dmp", the time as YYYYMMDD-HHMMSS, so that a folder listed by name is in
// order of time and two crashes in one second still differ.
[[nodiscard]] std::string dump_file_name(std::string_view program, const LocalTime& time, std::uint32_t pid);

struct DumpFile {
  std::string name;
  std::uint64_t written = 0;  // the file's last-write time, in any unit that grows with time
};

// The dumps of `program` among `files` to remove so that `keep` remain: the oldest first (by write time, then
// by name). Files of other programs and files that are no dump are never named.
[[nodiscard]] std::vector<std::string> dumps_to_remove(std::string_view program, std::vector<DumpFile> files,
                                                       std::size_t keep = kDumpsKept);

// A short name of an exception code for the log line ("access violation"); empty for a code it does not know.
[[nodiscard]] std::string exception_name(std::uint32_t code);

struct CrashFacts {
  std::uint32_t code = 0;
  std::string module;           // the file name of the module that holds the address; empty: none does
  std::uint64_t offset = 0;     // from the module's base, or the address itself when no module holds it
  std::uint32_t thread_id = 0;  // the thread that crashed
  std::string detail;           // what else is known: the access of an access violation, an exception's text
  std::string dump_name;        // empty when no dump was written
  std::string dump_problem;     // then, why not
};

// The one log line of a crash, e.g.
//   Crash: access violation (0xC0000005) at quillaneservice.exe+0x1a2b3 on thread 4120 (writing 0x0);
//   dump quillaneservice-20270104-142233-3964.dmp
// (one line).
[[nodiscard]] std::string crash_line(const CrashFacts& facts);

// The service's recent crashes, kept beside the log so that they outlive the process that crashed.
struct CrashHistory {
  int crashes = 0;        // since the last hour without a crash
  double last_crash = 0;  // wall-clock seconds of the last one
  double last_delay = 0;  // how long the restart after it waited, seconds
};

// A crash within 10 minutes of running waits before the restart; an hour of running without one forgets
// the count.
inline constexpr double kCrashLoopSeconds = 600;
inline constexpr double kCrashCalmSeconds = 3600;

struct RestartDecision {
  CrashHistory history;  // to keep for the next crash
  double delay = 0;      // seconds to wait before the new copy goes on
  double ran = 0;        // how long the copy that crashed ran since the previous crash's restart; 0: first
};

// The restart after a crash at `now` (wall-clock seconds). What counts is how long the copy that crashed ran:
// from the previous crash plus the wait its restart had. Under 10 minutes it is a loop, and the restart
// waits 5 s, 30 s, 2 min, then 10 min for the second, third, fourth and every later crash of the count; a
// crash after a longer run restarts at once but still counts, unless the copy ran for an hour or more. A
// clock set back (a negative run) is taken as a loop: a wait too many is better than a spin.
[[nodiscard]] RestartDecision next_restart(const std::optional<CrashHistory>& previous, double now);

// The log line that says when the service starts again.
[[nodiscard]] std::string restart_line(const RestartDecision& decision);

// The history file's text (one line of JSON) and its reading; no value for a text that is not one.
[[nodiscard]] std::string crash_history_text(const CrashHistory& history);
[[nodiscard]] std::optional<CrashHistory> parse_crash_history(std::string_view text);

}  // namespace quillane
