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

// Appends one formatted line to the log, rotating it first when the line would take it past `limit`.
// Failures are dropped: the log is where failures would be reported.
void write_log_line(LogFile& file, std::string_view line, std::uint64_t limit = kLogRotateBytes);

}  // namespace quillane
