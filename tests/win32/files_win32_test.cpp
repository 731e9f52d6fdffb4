// The Win32 file access and the state files against the real file system of the Wine prefix.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/platform.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "shared/failure.h"
#include "shared/localfiles.h"
#include "win32_platform.h"

namespace quillane::win32 {
namespace {

std::string temp_folder() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring path(buffer, n);
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  return to_utf8(path);
}

// A fresh folder under the prefix's temp folder, removed with everything in it afterwards.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name) {
    path_ = temp_folder() + "\\" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter_++);
    remove(to_wide(path_));
    CreateDirectoryW(to_wide(path_).c_str(), nullptr);
  }
  ~ScratchFolder() { remove(to_wide(path_)); }
  const std::string& path() const { return path_; }

  static std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(to_wide(folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(to_utf8(name));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
  }

 private:
  static void remove(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      DeleteFileW(path.c_str());
      return;
    }
    for (const auto& name : names_in(to_utf8(path))) remove(path + L"\\" + to_wide(name));
    RemoveDirectoryW(path.c_str());
  }
  static inline int counter_ = 0;
  std::string path_;
};

std::string raw_bytes(const std::string& path) {
  UniqueHandle file(
      CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) return "<missing>";
  std::string content(1 << 16, '\0');
  DWORD got = 0;
  ReadFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
  content.resize(got);
  return content;
}

bool is_directory(const std::string& path) {
  DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Points APPDATA somewhere else for one test and puts the real value back.
class AppDataOverride {
 public:
  explicit AppDataOverride(const std::string& folder) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(L"APPDATA", buffer, 32768);
    had_ = n > 0;
    old_.assign(buffer, n);
    SetEnvironmentVariableW(L"APPDATA", to_wide(folder).c_str());
  }
  ~AppDataOverride() { SetEnvironmentVariableW(L"APPDATA", had_ ? old_.c_str() : nullptr); }

 private:
  bool had_ = false;
  std::wstring old_;
};

// The waiting child next to this test program; `ended` makes it a process that ran and is gone, whose id
// names no running process.
std::optional<DWORD> start_sleeper(UniqueHandle& process, bool ended) {
  std::wstring path = to_wide(Environment::Create()->executable_folder() + "\\win32_sleeper.exe");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return std::nullopt;
  }
  CloseHandle(pi.hThread);
  process.reset(pi.hProcess);
  if (ended) {
    TerminateProcess(process.get(), 9);
    WaitForSingleObject(process.get(), 10'000);
    process.reset();
  }
  return pi.dwProcessId;
}

class Win32FilesTest : public ::testing::Test {
 protected:
  testing::Win32Platform system;
  Clock* clock = system.clock.get();
  Environment* environment = system.environment.get();
  FileSystem* files = system.files.get();
  const Platform& pf = system.platform;
  GlobalVars gv{clock->now()};
};

TEST_F(Win32FilesTest, MakesTheProgramDirectoryUnderThePrefixsRealAppData) {
  auto appdata = environment->appdata();
  ASSERT_TRUE(appdata);
  ASSERT_TRUE(is_directory(*appdata)) << *appdata;
  auto dir = create_program_directory_in_appdata(gv, pf);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, *appdata + "\\Quillane");
  EXPECT_TRUE(is_directory(*dir + "\\Macros"));
  EXPECT_EQ(gv.macros_dir.get(), *dir + "\\Macros");
}

TEST_F(Win32FilesTest, StateFilesRoundTripInAFolderWithNonAsciiLetters) {
  ScratchFolder scratch("Bj\xC3\xB6rk \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
  AppDataOverride appdata(scratch.path() + "\\Ro\xC3\xA0ming");
  updateconfig(gv, pf, "Andr\xC3\xA9", "hash/1");
  const std::string dir = scratch.path() + "\\Ro\xC3\xA0ming\\Quillane";
  EXPECT_TRUE(is_directory(dir + "\\Macros"));
  EXPECT_EQ(raw_bytes(dir + "\\config.json"),
            R"({"userhash": "hash/1", "username": "Andr\u00e9", "pchash": "", "whatpcid": "pchash"})");

  GlobalVars reader{clock->now()};
  loadconfig(reader, pf);
  EXPECT_EQ(reader.username.get(), "Andr\xC3\xA9");
  EXPECT_EQ(reader.userhash.get(), "hash/1");
  EXPECT_EQ(reader.config_file_path.get(), dir + "\\config.json");

  loadtemp(reader, pf);
  EXPECT_EQ(raw_bytes(dir + "\\temp.json"), R"({"reconnectcount": 0, "wsurl": ""})");
  EXPECT_EQ(reader.reconnectcount, 11);
}

TEST_F(Win32FilesTest, ReadersSeeTheOldOrTheNewContentNeverAMix) {
  ScratchFolder scratch("replace");
  const std::string path = scratch.path() + "\\pcsettings.json";
  const std::string a(3000, 'a');
  const std::string b(7000, 'b');
  ASSERT_TRUE(files->write_file(path, a));
  // The other program reads the file again and again while this one rewrites it. (A reader that never lets go
  // of the file would starve the writer, whose replacement must wait for the file to be closed.)
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    auto reader_files = FileSystem::Create();
    while (!done) {
      auto content = reader_files->read_file(path);
      if (!content) continue;
      ++reads;
      if (*content != a && *content != b) ++torn;
      Sleep(2);
    }
  });
  int failed_writes = 0;
  for (int i = 0; i < 100; ++i) {
    if (!files->write_file(path, i % 2 == 0 ? b : a)) ++failed_writes;
  }
  done = true;
  reader.join();
  EXPECT_EQ(failed_writes, 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0) << "a reader saw an empty or partly written file";
  EXPECT_EQ(raw_bytes(path), a);
  EXPECT_EQ(ScratchFolder::names_in(scratch.path()), std::vector<std::string>{"pcsettings.json"})
      << "no staging file is left behind";
}

TEST_F(Win32FilesTest, AFailedWriteKeepsTheOldFileAndLeavesNoStagingFile) {
  ScratchFolder scratch("failed-write");
  const std::string path = scratch.path() + "\\config.json";
  ASSERT_TRUE(files->write_file(path, "kept"));
  // A reader that does not share delete access blocks the replacement for longer than the writer waits.
  UniqueHandle blocker(
      CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(blocker.valid());
  EXPECT_FALSE(files->write_file(path, "lost"));
  blocker.reset();
  EXPECT_EQ(raw_bytes(path), "kept");
  EXPECT_EQ(ScratchFolder::names_in(scratch.path()), std::vector<std::string>{"config.json"});
  EXPECT_FALSE(files->write_file(scratch.path() + "\\no such folder\\x.json", "x"));
}

TEST_F(Win32FilesTest, PreparingTheDirectoryRemovesOnlyStagingFilesOfEndedWriters) {
  ScratchFolder scratch("stale");
  const std::string dir = scratch.path() + "\\Quillane";
  ASSERT_TRUE(files->create_directories(dir + "\\Macros"));
  UniqueHandle gone_process, running_process;
  auto gone = start_sleeper(gone_process, /*ended=*/true);
  auto running = start_sleeper(running_process, /*ended=*/false);
  ASSERT_TRUE(gone && running);
  const std::string own = std::to_string(GetCurrentProcessId());
  const std::vector<std::string> removed = {
      "config.json." + std::to_string(*gone) + ".tmp",
      "Macros\\Evening.pmr." + std::to_string(*gone) + ".tmp",
  };
  const std::vector<std::string> kept = {
      "config.json",
      "temp.json." + own + ".tmp",
      "pcsettings.json." + std::to_string(*running) + ".tmp",
      "notes.tmp",
      "config.json.12ab.tmp",
      "config.json..tmp",
      "." + std::to_string(*gone) + ".tmp",
      "config.json.99999999999.tmp",
      "config.json." + std::to_string(*gone) + ".txt",
      "Macros\\Evening.pmr",
  };
  for (const auto& name : removed) ASSERT_TRUE(files->write_file(dir + "\\" + name, "x")) << name;
  for (const auto& name : kept) ASSERT_TRUE(files->write_file(dir + "\\" + name, "x")) << name;
  ASSERT_TRUE(CreateDirectoryW(to_wide(dir + "\\folder." + std::to_string(*gone) + ".tmp").c_str(), nullptr));

  AppDataOverride appdata(scratch.path());
  ASSERT_EQ(create_program_directory_in_appdata(gv, pf), dir);
  for (const auto& name : removed) EXPECT_FALSE(files->file_exists(dir + "\\" + name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(files->file_exists(dir + "\\" + name)) << name;
  EXPECT_TRUE(is_directory(dir + "\\folder." + std::to_string(*gone) + ".tmp"));
}

TEST_F(Win32FilesTest, AFileInTheWayOfTheDirectoryIsAFailure) {
  ScratchFolder scratch("in-the-way");
  ASSERT_TRUE(files->write_file(scratch.path() + "\\Quillane", "I am a file"));
  AppDataOverride appdata(scratch.path());
  EXPECT_EQ(create_program_directory_in_appdata(gv, pf), std::nullopt);
  EXPECT_THROW(updateconfig(gv, pf, "op", "u"), Failure);
  EXPECT_EQ(raw_bytes(scratch.path() + "\\Quillane"), "I am a file");
}

TEST_F(Win32FilesTest, FileQueriesTellFilesFromDirectories) {
  ScratchFolder scratch("queries");
  EXPECT_FALSE(files->file_exists(scratch.path()));
  EXPECT_FALSE(files->file_exists(scratch.path() + "\\absent.json"));
  EXPECT_EQ(files->read_file(scratch.path() + "\\absent.json"), std::nullopt);
  ASSERT_TRUE(files->create_directories(scratch.path() + "\\a\\b\\c\\"));
  EXPECT_TRUE(is_directory(scratch.path() + "\\a\\b\\c"));
  ASSERT_TRUE(files->write_file(scratch.path() + "\\a\\empty.json", ""));
  EXPECT_TRUE(files->file_exists(scratch.path() + "\\a\\empty.json"));
  EXPECT_EQ(files->read_file(scratch.path() + "\\a\\empty.json"), "");
  // The size comes without reading the file; a directory or a missing file has none.
  ASSERT_TRUE(files->write_file(scratch.path() + "\\a\\five.json", "12345"));
  EXPECT_EQ(files->file_size(scratch.path() + "\\a\\five.json"), 5u);
  EXPECT_EQ(files->file_size(scratch.path() + "\\a\\empty.json"), 0u);
  EXPECT_EQ(files->file_size(scratch.path() + "\\a\\b"), std::nullopt);
  EXPECT_EQ(files->file_size(scratch.path() + "\\absent.json"), std::nullopt);
}

}  // namespace
}  // namespace quillane::win32
