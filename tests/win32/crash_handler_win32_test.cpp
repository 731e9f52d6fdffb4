// The crash handler against the real system: crash_probe.exe (beside this program) crashes in each way, one
// child process per way, and each crash must leave one minidump that holds the crashing thread and its
// exception, and one line that names them.
#include <windows.h>
// After windows.h, which they need.
#include <dbghelp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "shared/crash_report.h"
#include "win32_test_support.h"

namespace quillane::win32 {
namespace {

std::wstring beside_this_program(const std::wstring& name) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

std::wstring fresh_folder(const std::wstring& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::set<std::string> dumps_in(const std::wstring& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*.dmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.insert(to_utf8(found.cFileName));
  while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

struct ProbeRun {
  DWORD exit_code = 0;
  std::string output;
  DWORD pid = 0;
};

// Starts the probe with its output in a file and, while it runs, calls `meanwhile` with its process id.
ProbeRun run_probe(const std::wstring& arguments, const std::wstring& output,
                   const std::function<void(DWORD)>& meanwhile = {}) {
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  UniqueHandle out(CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(out.valid());
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out.get();
  si.hStdError = out.get();
  const std::wstring exe = beside_this_program(L"crash_probe.exe");
  std::wstring command = L"\"" + exe + L"\" " + arguments;
  PROCESS_INFORMATION pi{};
  ProbeRun run;
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return run;
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  out.reset();
  run.pid = pi.dwProcessId;
  if (meanwhile) meanwhile(pi.dwProcessId);
  EXPECT_EQ(WaitForSingleObject(process.get(), 60'000), WAIT_OBJECT_0) << "the probe did not end";
  GetExitCodeProcess(process.get(), &run.exit_code);
  run.output = testing::shared_read(to_utf8(output));
  return run;
}

// The streams of one minidump file, read through dbghelp as a debugger reads them.
class Dump {
 public:
  explicit Dump(const std::wstring& path)
      : file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {
    if (!file_.valid()) return;
    mapping_.reset(CreateFileMappingW(file_.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (mapping_.valid()) base_ = MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0);
  }
  ~Dump() {
    if (base_ != nullptr) UnmapViewOfFile(base_);
  }
  Dump(const Dump&) = delete;
  Dump& operator=(const Dump&) = delete;

  template <typename T>
  const T* stream(ULONG type) const {
    PMINIDUMP_DIRECTORY directory = nullptr;
    void* data = nullptr;
    ULONG size = 0;
    if (base_ == nullptr || !MiniDumpReadDumpStream(base_, type, &directory, &data, &size)) return nullptr;
    return static_cast<const T*>(data);
  }

  std::vector<std::wstring> module_names() const {
    std::vector<std::wstring> names;
    auto* list = stream<MINIDUMP_MODULE_LIST>(ModuleListStream);
    if (list == nullptr) return names;
    for (ULONG i = 0; i < list->NumberOfModules; ++i) {
      auto* name = reinterpret_cast<const MINIDUMP_STRING*>(static_cast<const char*>(base_) +
                                                            list->Modules[i].ModuleNameRva);
      names.emplace_back(name->Buffer, name->Length / sizeof(wchar_t));
    }
    return names;
  }

 private:
  UniqueHandle file_;
  UniqueHandle mapping_;
  void* base_ = nullptr;
};

struct Way {
  const wchar_t* name;
  std::uint32_t code;
  const char* detail;  // a text the line holds, or nothing
};

const Way kWays[] = {
    {L"access_violation", 0xC0000005, "(writing 0x0)"},
    {L"thread_exception", kCrashTerminate, "(uncaught exception: the worker failed)"},
    {L"terminate", kCrashTerminate, "(no exception in flight)"},
    {L"pure_virtual", kCrashPureVirtualCall, nullptr},
    {L"invalid_parameter", kCrashInvalidParameter, nullptr},
    {L"stack_overflow", 0xC00000FD, nullptr},
    {L"abort", kCrashAbort, nullptr},
};

TEST(CrashHandlerWin32, EachWayOfCrashingLeavesOneDumpWithItsThreadAndOneLine) {
  const std::wstring folder = fresh_folder(L"crash-ways");
  std::vector<std::string> written;
  for (const Way& way : kWays) {
    SCOPED_TRACE(to_utf8(way.name));
    const std::set<std::string> before = dumps_in(folder);
    ProbeRun run =
        run_probe(std::wstring(way.name) + L" \"" + folder + L"\"", folder + L"\\" + way.name + L".out");
    EXPECT_EQ(run.exit_code, way.code);
    std::smatch line;
    const std::regex pattern(
        "Crash: [^\\n]*\\(0x([0-9A-F]{8})\\) at (crash_probe\\.exe|[\\w.]+)\\+0x[0-9A-F]+ on "
        "thread (\\d+)[^\\n]*; dump (crash_probe-\\d{8}-\\d{6}-(\\d+)\\.dmp)");
    ASSERT_TRUE(std::regex_search(run.output, line, pattern)) << run.output;
    EXPECT_EQ(std::stoul(line[1].str(), nullptr, 16), way.code);
    EXPECT_EQ(std::stoul(line[5].str()), run.pid);
    if (way.detail != nullptr) {
      EXPECT_NE(run.output.find(way.detail), std::string::npos) << run.output;
    }
    // One line a crash, one dump a crash.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    const std::string dump = line[4].str();
    std::set<std::string> after = dumps_in(folder);
    EXPECT_TRUE(after.count(dump) == 1 && before.count(dump) == 0) << dump;
    written.push_back(dump);

    Dump file(folder + L"\\" + to_wide(dump));
    auto* exception = file.stream<MINIDUMP_EXCEPTION_STREAM>(ExceptionStream);
    ASSERT_NE(exception, nullptr);
    const auto thread = static_cast<ULONG32>(std::stoul(line[3].str()));
    EXPECT_EQ(exception->ThreadId, thread);
    EXPECT_EQ(exception->ExceptionRecord.ExceptionCode, way.code);
    auto* threads = file.stream<MINIDUMP_THREAD_LIST>(ThreadListStream);
    ASSERT_NE(threads, nullptr);
    auto crashing = std::find_if(threads->Threads, threads->Threads + threads->NumberOfThreads,
                                 [thread](const MINIDUMP_THREAD& t) { return t.ThreadId == thread; });
    ASSERT_NE(crashing, threads->Threads + threads->NumberOfThreads) << "the crashing thread is in the dump";
    EXPECT_GT(crashing->Stack.Memory.DataSize, 0u) << "with its stack";
    auto modules = file.module_names();
    EXPECT_TRUE(std::any_of(modules.begin(), modules.end(),
                            [](const std::wstring& m) { return m.ends_with(L"crash_probe.exe"); }));
  }
  // Seven crashes: the five newest dumps stay, the two oldest went, oldest first.
  std::set<std::string> kept = dumps_in(folder);
  EXPECT_EQ(kept, std::set<std::string>(written.begin() + 2, written.end()));
}

// The setup window's end: one box, in front, that says so and where the report is; the program ends once it
// is closed.
TEST(CrashHandlerWin32, TheSetupWindowsCrashShowsOneBoxThatNamesTheReport) {
  const std::wstring folder = fresh_folder(L"crash-box");
  std::wstring text;
  ProbeRun run =
      run_probe(L"access_violation \"" + folder + L"\" box", folder + L"\\box.out", [&](DWORD pid) {
        HWND box = nullptr;
        const auto deadline = GetTickCount64() + 30'000;
        while (box == nullptr && GetTickCount64() < deadline) {
          for (HWND w = FindWindowW(L"#32770", nullptr); w != nullptr;
               w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid) box = w;
          }
          Sleep(50);
        }
        ASSERT_NE(box, nullptr) << "no box";
        wchar_t title[64] = {};
        GetWindowTextW(box, title, 64);
        EXPECT_STREQ(title, L"Quillane");
        EnumChildWindows(
            box,
            [](HWND child, LPARAM out) -> BOOL {
              wchar_t part[1024] = {};
              GetWindowTextW(child, part, 1024);
              *reinterpret_cast<std::wstring*>(out) += part;
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&text));
        EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
      });
  EXPECT_EQ(run.exit_code, 0xC0000005u);
  std::set<std::string> dumps = dumps_in(folder);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(text.find(L"Quillane ended because of an error."), std::wstring::npos) << to_utf8(text);
  EXPECT_NE(text.find(folder), std::wstring::npos) << to_utf8(text);
  EXPECT_NE(text.find(to_wide(*dumps.begin())), std::wstring::npos) << to_utf8(text);
}

}  // namespace
}  // namespace quillane::win32
