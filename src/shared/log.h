#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/log_file.h"

namespace quillane {

// A log file is rotated before a line would take it past this size, so one log and its previous generation
// hold at most about twice this much on a PC that runs for months.
inline constexpr std::uint64_t kLogRotateBytes = 1024 * 1024;

// "2026-12-21 05:30:12.345 [pid 1234] text" and CR LF: local time, to the millisecond, for an operator
// reading the file on the PC. Line breaks inside the text become spaces, so one diagnostic is one line.
[[nodiscard]] std::string format_log_line(const LocalTime& time, std::uint32_t pid, std::string_view text);

// Whether a file of `size` bytes is rotated before `line_bytes` more are appended. An empty file never is:
// a line longer than the limit still gets written.
[[nodiscard]] bool needs_rotation(std::uint64_t size, std::uint64_t line_bytes,
                                  std::uint64_t limit = kLogRotateBytes);

// Writes one program's diagnostic lines to a log, each formatted with its time and the process id, rotating
// the file first when the line would take it past `limit`. When it cannot be rotated (a previous generation
// that is read-only, a reader that holds the file without sharing its deletion) the file still takes lines
// up to twice the limit; past that, and whenever a write fails, lines are dropped and counted, and the next
// line that gets in is preceded by one that says how many were lost. So the file never holds more than
// twice the limit, or one line alone when a single line is longer. Failures are not reported elsewhere: the
// log is where failures would be reported. Used by one thread at a time (the diagnostic writer's lock).
class LogWriter {
 public:
  // `file` must outlive the writer.
  LogWriter(LogFile& file, std::uint32_t pid, std::uint64_t limit = kLogRotateBytes);

  void write(const LocalTime& now, std::string_view text);

  // Lines lost since the last one that got in.
  [[nodiscard]] std::uint64_t dropped() const { return dropped_; }

 private:
  LogFile& file_;
  std::uint32_t pid_;
  std::uint64_t limit_;
  std::uint64_t dropped_ = 0;
};

}  // namespace quillane
