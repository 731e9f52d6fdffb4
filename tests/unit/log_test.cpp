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
  std::uint64_t size() override {
    EXPECT_TRUE(held) << "the size decides a rotation only under the lock";
    return current.size();
  }
  bool rotate() override {
    EXPECT_TRUE(held);
    if (!rotatable) return false;
    previous = current;
    current.clear();
    ++rotations;
    return true;
  }
  bool append(std::string_view bytes) override {
    ++appends;
    current += bytes;
    return true;
  }

  std::string current, previous;
  bool lockable = true, rotatable = true, held = false;
  int rotations = 0, appends = 0;
};

TEST(LogWriter, KeepsTheNewestLinesWithinTwoFilesOfTheLimit) {
  FakeLogFile file;
  const std::uint64_t limit = 100;
  std::vector<std::string> written;
  for (int i = 0; i < 50; ++i) {
    std::string line = "line " + std::to_string(i) + "\r\n";
    write_log_line(file, line, limit);
    written.push_back(line);
    ASSERT_LE(file.current.size(), limit);
    ASSERT_LE(file.previous.size(), limit);
  }
  EXPECT_FALSE(file.held);
  EXPECT_EQ(file.appends, 50) << "one write per line";
  EXPECT_GT(file.rotations, 1);
  // Nothing between the two files is lost: together they end with the newest lines, in order.
  std::string tail;
  for (auto it = written.rbegin();
       it != written.rend() && tail.size() < file.current.size() + file.previous.size(); ++it)
    tail.insert(0, *it);
  EXPECT_EQ(file.previous + file.current, tail);
}

TEST(LogWriter, WritesTheLineWhenTheFileCannotBeRotatedOrLocked) {
  FakeLogFile refused;
  refused.current = std::string(95, 'x');
  refused.rotatable = false;
  write_log_line(refused, "0123456789", 100);
  EXPECT_EQ(refused.current, std::string(95, 'x') + "0123456789") << "nothing is lost; the file only grows";
  EXPECT_FALSE(refused.held);

  // Without the lock another writer might be rotating: the line is appended, and no rotation is tried.
  FakeLogFile unlocked;
  unlocked.current = std::string(95, 'x');
  unlocked.lockable = false;
  write_log_line(unlocked, "0123456789", 100);
  EXPECT_EQ(unlocked.rotations, 0);
  EXPECT_EQ(unlocked.current.size(), 105u);
}

}  // namespace
}  // namespace quillane
