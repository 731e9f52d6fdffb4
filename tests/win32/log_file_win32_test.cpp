// The log file against the real file system: two writers, each with its own handles (as two copies of a
// program have), append and rotate the same log at once.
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
    for (int i = 0; i < kLines; ++i) {
      if (i % kStep == 0) meet();
      char text[96];
      std::snprintf(text, sizeof text, "writer %c %05d %s", name, i, filler.c_str());
      write_log_line(*file, format_log_line(LocalTime{2026, 12, 21, 6, 0, 0, 0}, 1, text), kLimit);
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

TEST(LogFileWin32, TheLogFolderIsUnderLocalApplicationData) {
  auto folder = log_folder();
  ASSERT_TRUE(folder);
  wchar_t local[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
  EXPECT_EQ(*folder, std::wstring(local) + L"\\Quillane\\logs");
}

}  // namespace
}  // namespace quillane::win32
