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

void write_log_line(LogFile& file, std::string_view line, std::uint64_t limit) {
  const bool locked = file.lock();
  // Without the lock two writers might both rotate, and the second would push the first one's fresh file
  // aside: only rotate while holding it. The append itself is one write either way.
  if (locked && needs_rotation(file.size(), line.size(), limit)) (void)file.rotate();
  (void)file.append(line);
  if (locked) file.unlock();
}

}  // namespace quillane
