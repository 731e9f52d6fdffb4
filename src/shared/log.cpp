#include "shared/log.h"

#include <cstdio>

namespace quillane {

std::string format_log_line(const LocalTime& t, std::uint32_t pid, std::string_view text) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d [pid %u] ", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond, static_cast<unsigned>(pid));
  std::string line = stamp;
  line.reserve(line.size() + text.size() + 2);
  for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += "\r\n";
  return line;
}

bool needs_rotation(std::uint64_t size, std::uint64_t line_bytes, std::uint64_t limit) {
  return size > 0 && size + line_bytes > limit;
}

LogWriter::LogWriter(LogFile& file, std::uint32_t pid, std::uint64_t limit)
    : file_(file), pid_(pid), limit_(limit) {}

void LogWriter::write(const LocalTime& now, std::string_view text) {
  std::string line;
  if (dropped_ > 0) {
    line = format_log_line(now, pid_,
                           std::to_string(dropped_) + " earlier lines are missing: the log could not be " +
                               "rotated or written");
  }
  line += format_log_line(now, pid_, text);
  const bool locked = file_.lock();
  std::uint64_t size = file_.size();
  // Without the lock two writers might both rotate, and the second would push the first one's fresh file
  // aside: only rotate while holding it. The append itself is one write either way.
  if (locked && needs_rotation(size, line.size(), limit_) && file_.rotate()) size = 0;
  const bool room = size == 0 || size + line.size() <= 2 * limit_;
  if (room && file_.append(line)) {
    dropped_ = 0;
  } else {
    ++dropped_;
  }
  if (locked) file_.unlock();
}

}  // namespace quillane
