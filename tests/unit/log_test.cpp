#include "shared/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillane {
namespace {

TEST(LogLine, CarriesLocalTimeAndProcessIdAndKeepsOneDiagnosticOnOneLine) {
  const struct {
    LocalTime time;
    std::uint32_t pid;
    std::string text;
    std::string line;
  } cases[] = {
      {{2026, 12, 21, 5, 30, 12, 345},
       1234,
       "Connected to wss://relay/ws",
       "2026-12-21 05:30:12.345 [pid 1234] Connected to wss://relay/ws\r\n"},
      {{2027, 1, 2, 23, 4, 5, 6}, 4294967295u, "", "2027-01-02 23:04:05.006 [pid 4294967295] \r\n"},
      {{2026, 12, 21, 0, 0, 0, 0},
       7,
       "first\r\nsecond\nthird\r",
       "2026-12-21 00:00:00.000 [pid 7] first  second third \r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(c.time, c.pid, c.text), c.line);
}

TEST(LogLine, RotatesOnlyAFileThatTheLineWouldTakePastTheLimit) {
  EXPECT_FALSE(needs_rotation(0, 10, 100));
  EXPECT_FALSE(needs_rotation(90, 10, 100));
  EXPECT_TRUE(needs_rotation(91, 10, 100));
  // A line longer than the limit still goes into an empty file, and pushes a non-empty one aside first.
  EXPECT_FALSE(needs_rotation(0, 500, 100));
  EXPECT_TRUE(needs_rotation(1, 500, 100));
  EXPECT_FALSE(needs_rotation(kLogRotateBytes - 100, 100));
  EXPECT_TRUE(needs_rotation(kLogRotateBytes - 99, 100));
}

// The current file and its previous generation in memory, with switches for the failures the writer meets.
class FakeLogFile final : public LogFile {
 public:
  bool lock() override {
    if (!lockable) return false;
    EXPECT_FALSE(held) << "the lock is never taken twice";
    held = true;
    return true;
  }
  void unlock() override {
    EXPECT_TRUE(held);
    held = false;
  }
  std::uint64_t size() override { return current.size(); }
  bool rotate() override {
    EXPECT_TRUE(held) << "a rotation only under the lock";
    if (!rotatable) return false;
    previous = current;
    current.clear();
    ++rotations;
    return true;
  }
  bool append(std::string_view bytes) override {
    ++appends;
    if (!writable) return false;
    current += bytes;
    return true;
  }

  std::string current, previous;
  bool lockable = true, rotatable = true, writable = true, held = false;
  int rotations = 0, appends = 0;
};

const LocalTime kNow{2026, 12, 21, 6, 0, 0, 0};

std::string repeated_line(const std::string& line, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += line;
  return out;
}
// What each line costs in the file: the stamp "2026-12-21 06:00:00.000 [pid 1] " and CR LF around the text.
std::string logged(const std::string& text) { return format_log_line(kNow, 1, text); }

TEST(LogWriter, KeepsTheNewestLinesWithinTwoFilesOfTheLimit) {
  FakeLogFile file;
  const std::uint64_t limit = 200;
  LogWriter log(file, 1, limit);
  std::vector<std::string> written;
  for (int i = 0; i < 50; ++i) {
    std::string text = "line " + std::to_string(i);
    log.write(kNow, text);
    written.push_back(logged(text));
    ASSERT_LE(file.current.size(), limit);
    ASSERT_LE(file.previous.size(), limit);
  }
  EXPECT_FALSE(file.held);
  EXPECT_EQ(file.appends, 50) << "one write per line";
  EXPECT_GT(file.rotations, 1);
  EXPECT_EQ(log.dropped(), 0u);
  // Nothing between the two files is lost: together they end with the newest lines, in order.
  std::string tail;
  for (auto it = written.rbegin();
       it != written.rend() && tail.size() < file.current.size() + file.previous.size(); ++it)
    tail.insert(0, *it);
  EXPECT_EQ(file.previous + file.current, tail);
}

// Whatever refuses the rotation or the write, the file never passes twice the limit; the lines that do not
// fit are counted, and the first line that gets in again is preceded by one that says how many are missing.
TEST(LogWriter, KeepsItsCeilingWhenTheFileCannotBeRotatedLockedOrWritten) {
  struct Case {
    const char* name;
    bool lockable, rotatable, writable;
  };
  const Case cases[] = {
      {"rotation refused", true, false, true},
      // Without the lock another writer might be rotating: no rotation is tried, the ceiling still holds.
      {"no lock", false, true, true},
      {"writes fail", true, false, false},
  };
  const std::uint64_t limit = 300;
  const std::string text(20, 'x');
  for (const Case& c : cases) {
    FakeLogFile file;
    file.lockable = c.lockable;
    file.rotatable = c.rotatable;
    file.writable = c.writable;
    LogWriter log(file, 1, limit);
    int lines = 0;
    for (; lines < 100; ++lines) {
      log.write(kNow, text);
      ASSERT_LE(file.current.size(), 2 * limit) << c.name;
    }
    if (c.writable) {
      // As many whole lines as twice the limit holds, the rest dropped.
      const std::size_t kept = 2 * limit / logged(text).size();
      EXPECT_EQ(file.current, repeated_line(logged(text), kept)) << c.name;
      EXPECT_EQ(log.dropped(), lines - kept) << c.name;
    } else {
      EXPECT_EQ(log.dropped(), 100u) << c.name;
    }
    EXPECT_EQ(file.rotations, 0) << c.name;

    const std::uint64_t missing = log.dropped();
    file.lockable = file.rotatable = file.writable = true;
    log.write(kNow, "again");
    EXPECT_EQ(file.current,
              logged(std::to_string(missing) + " earlier lines are missing: the log could not be rotated or "
                                               "written") +
                  logged("again"))
        << c.name;
    EXPECT_EQ(log.dropped(), 0u) << c.name;
  }
}

// A line longer than the limit goes into an empty file, even one that cannot be rotated; nothing follows it.
TEST(LogWriter, ALineLongerThanTheLimitGoesOnlyIntoAnEmptyFile) {
  FakeLogFile file;
  file.rotatable = false;
  LogWriter log(file, 1, 100);
  log.write(kNow, std::string(500, 'y'));
  EXPECT_EQ(file.current, logged(std::string(500, 'y')));
  log.write(kNow, "z");
  EXPECT_EQ(file.current, logged(std::string(500, 'y')));
  EXPECT_EQ(log.dropped(), 1u);
}

}  // namespace
}  // namespace quillane
