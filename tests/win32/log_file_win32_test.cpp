// The log file against the real file system: two writers, each with its own handles (as two copies of a
// program have), append and rotate the same log at once; a log that cannot be rotated keeps its ceiling.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/log_file.h"
#include "platform/win32/wide.h"
#include "shared/log.h"
#include "win32_test_support.h"

namespace quillane::win32 {
namespace {

std::wstring fresh_folder() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring folder = std::wstring(buffer, n) + L"quillane-log-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(LogFileWin32, TwoWritersRotatingTheSameLogStayBoundedAndLoseNoLine) {
  const std::wstring folder = fresh_folder();
  const std::string current = to_utf8(folder) + "\\two.log";
  DeleteFileW(to_wide(current).c_str());
  DeleteFileW(to_wide(current + ".1").c_str());
  constexpr std::uint64_t kLimit = 16 * 1024;
  constexpr int kLines = 1500;
  const std::string filler(40, '.');

  // The writers meet every 50 lines, so that they rotate in each other's way all along and both end within
  // the last two files' worth of lines: a writer let run ahead to its end would see all its lines rotated
  // away by the other, as a bounded log must.
  constexpr int kStep = 50;
  std::mutex mutex;
  std::condition_variable met;
  int arrived = 0;
  int round = 0;
  auto meet = [&] {
    std::unique_lock lock(mutex);
    const int mine = round;
    if (++arrived == 2) {
      arrived = 0;
      ++round;
      met.notify_all();
    } else {
      met.wait(lock, [&] { return round != mine; });
    }
  };
  auto writer = [&](char name) {
    auto file = open_log_file(folder, L"two.log");
    LogWriter log(*file, 1, kLimit);
    for (int i = 0; i < kLines; ++i) {
      if (i % kStep == 0) meet();
      char text[96];
      std::snprintf(text, sizeof text, "writer %c %05d %s", name, i, filler.c_str());
      log.write(LocalTime{2026, 12, 21, 6, 0, 0, 0}, text);
    }
  };
  std::thread a(writer, 'A');
  std::thread b(writer, 'B');
  a.join();
  b.join();

  const std::string older = testing::shared_read(current + ".1");
  const std::string newer = testing::shared_read(current);
  EXPECT_LE(older.size(), kLimit);
  EXPECT_LE(newer.size(), kLimit);
  ASSERT_FALSE(older.empty()) << "the log was rotated";

  // Every line whole, and each writer's lines in the two files one unbroken run that ends with its last line:
  // a line written while the other writer rotated went to one file or the other, never nowhere.
  std::map<char, std::vector<int>> seen;
  for (const std::string& line : lines_of(older + newer)) {
    char name = 0;
    int number = -1;
    char rest[64] = "";
    ASSERT_EQ(std::sscanf(line.c_str(), "2026-12-21 06:00:00.000 [pid 1] writer %c %05d %63s", &name, &number,
                          rest),
              3)
        << line;
    ASSERT_EQ(rest, filler) << line;
    seen[name].push_back(number);
  }
  for (char name : {'A', 'B'}) {
    const auto& numbers = seen[name];
    ASSERT_FALSE(numbers.empty()) << name;
    EXPECT_EQ(numbers.back(), kLines - 1) << name;
    for (std::size_t i = 1; i < numbers.size(); ++i)
      ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << name << " at " << i;
  }

  DeleteFileW(to_wide(current).c_str());
  DeleteFileW(to_wide(current + ".1").c_str());
  RemoveDirectoryW(folder.c_str());
}

// The ways an operator's PC refuses the rotation: a reader that holds the log, or its previous generation,
// open without sharing its deletion (as some tail tools do). Either way the file stops at twice the limit,
// and once the rotation works again one line says how many lines are missing. (A read-only previous
// generation refuses it on Windows too; Wine replaces that file all the same, so it cannot be shown here.)
TEST(LogFileWin32, ALogThatCannotBeRotatedStaysWithinTwiceTheLimit) {
  struct Case {
    const char* name;
    bool hold_previous;
  };
  for (const Case c :
       {Case{"a reader of the log", false}, Case{"a reader of the previous generation", true}}) {
    const std::wstring folder = fresh_folder();
    const std::wstring current = folder + L"\\stuck.log";
    const std::wstring previous = current + L".1";
    DeleteFileW(current.c_str());
    DeleteFileW(previous.c_str());
    constexpr std::uint64_t kLimit = 4 * 1024;
    auto file = open_log_file(folder, L"stuck.log");
    LogWriter log(*file, 1, kLimit);
    const LocalTime now{2026, 12, 21, 6, 0, 0, 0};
    log.write(now, "first");
    if (c.hold_previous) {
      UniqueHandle older(CreateFileW(previous.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(older.valid()) << c.name;
    }
    UniqueHandle reader(CreateFileW(c.hold_previous ? previous.c_str() : current.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader.valid()) << c.name;
    const std::string text(60, 'x');
    for (int i = 0; i < 1000; ++i) log.write(now, text);
    const std::uint64_t stuck = file->size();
    EXPECT_GT(stuck, kLimit) << c.name << ": the rotation was refused";
    EXPECT_LE(stuck, 2 * kLimit) << c.name;
    EXPECT_GT(log.dropped(), 0u) << c.name;

    reader.reset();
    const std::uint64_t missing = log.dropped();
    log.write(now, "after");
    const std::vector<std::string> lines = lines_of(testing::shared_read(to_utf8(current)));
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[0], "2026-12-21 06:00:00.000 [pid 1] " + std::to_string(missing) +
                            " earlier lines are missing: the log could not be rotated or written")
        << c.name;
    EXPECT_EQ(lines[1], "2026-12-21 06:00:00.000 [pid 1] after") << c.name;
    EXPECT_EQ(log.dropped(), 0u) << c.name;

    DeleteFileW(current.c_str());
    DeleteFileW(previous.c_str());
    RemoveDirectoryW(folder.c_str());
  }
}

TEST(LogFileWin32, TheLogFolderIsUnderLocalApplicationData) {
  auto folder = log_folder();
  ASSERT_TRUE(folder);
  wchar_t local[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
  EXPECT_EQ(*folder, std::wstring(local) + L"\\Quillane\\logs");
}

}  // namespace
}  // namespace quillane::win32
