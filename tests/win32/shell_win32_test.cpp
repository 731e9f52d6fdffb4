// The Win32 shell: a real restart of a helper program, command lines through cmd.exe and process starts
// under Wine.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "win32_platform.h"
#include "win32_test_support.h"

namespace quillane::win32 {
namespace {

using quillane::testing::shared_read;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // stdout is in text mode: its lines end in CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(Win32Shell, RestartSelfStartsTheProgramAgainWithItsCommandLineAndHandles) {
  testing::Win32Platform system;
  wchar_t temp[MAX_PATH + 1];
  std::wstring folder(temp, GetTempPathW(MAX_PATH + 1, temp));
  folder += L"quillane-shell-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::string log = to_utf8(folder) + "\\probe.log";
  const std::string out = to_utf8(folder) + "\\probe.out";
  DeleteFileW(to_wide(log).c_str());
  ASSERT_TRUE(SetEnvironmentVariableW(L"QUILLANE_PROBE_LOG", to_wide(log).c_str()));

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle output(CreateFileW(to_wide(out).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(output.valid());
  const std::wstring probe = to_wide(system.environment->executable_folder()) + L"\\shell_restart_probe.exe";
  std::wstring command_line = L"\"" + probe + L"\" first \"two words\"";
  const std::string expected_line = to_utf8(command_line);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = output.get();
  si.hStdError = output.get();
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(probe.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &si, &pi))
      << GetLastError();
  UniqueHandle first(pi.hProcess);
  UniqueHandle first_thread(pi.hThread);
  output.reset();

  ASSERT_EQ(WaitForSingleObject(first.get(), 10000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(first.get(), &code);
  EXPECT_EQ(code, 0u) << "5 or 6: restart_self returned";

  // The restarted process is no child of ours: wait for its traces.
  std::string printed;
  for (int i = 0; i < 200 && printed.find("probe run 2") == std::string::npos; ++i) {
    Sleep(50);
    printed = shared_read(out);
  }
  EXPECT_EQ(lines_of(printed), (std::vector<std::string>{"probe run 1", "probe run 2"}));
  EXPECT_EQ(lines_of(shared_read(log)), (std::vector<std::string>{expected_line, expected_line}));

  // Best effort: the second run may still be closing its handles; the prefix is thrown away after the run.
  SetEnvironmentVariableW(L"QUILLANE_PROBE_LOG", nullptr);
  DeleteFileW(to_wide(log).c_str());
  DeleteFileW(to_wide(out).c_str());
  RemoveDirectoryW(folder.c_str());
}

// A fresh folder under the temporary folder, named for this process.
std::wstring temp_folder(const std::wstring& name) {
  wchar_t temp[MAX_PATH + 1];
  std::wstring folder(temp, GetTempPathW(MAX_PATH + 1, temp));
  folder += name + L"-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

TEST(Win32Shell, RunCommandRunsTheLineThroughTheInterpreterAndAnswersItsExitCode) {
  auto shell = Shell::Create();
  const std::wstring folder = temp_folder(L"quillane-command");
  const std::string file = to_utf8(folder) + "\\echo.txt";

  // Redirection and quotes only work when the interpreter parses the line.
  EXPECT_EQ(shell->run_command("echo ran> \"" + file + "\""), std::optional<int>(0));
  EXPECT_EQ(shared_read(file), "ran\r\n");
  EXPECT_EQ(shell->run_command("exit 7"), std::optional<int>(7));
  // The interpreter's own code for a command it cannot find.
  EXPECT_EQ(shell->run_command("nosuchprogram-quillane"), std::optional<int>(9009));

  DeleteFileW(to_wide(file).c_str());
  RemoveDirectoryW(folder.c_str());
}

// The tests stand in for the system's shutdown tool with a batch file found first on the PATH; this is the
// interception the end-to-end scenarios rely on.
TEST(Win32Shell, RunCommandFindsTheToolOnThePathLikeATypedCommand) {
  auto shell = Shell::Create();
  const std::wstring folder = temp_folder(L"quillane-path");
  const std::string log = to_utf8(folder) + "\\shutdown.log";
  {
    UniqueHandle bat(CreateFileW((folder + L"\\shutdown.bat").c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(bat.valid());
    // The redirection first: "%*>>" would read a last argument "1" as the output handle.
    const std::string body = "@>>\"" + log + "\" echo %*\r\n";
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(bat.get(), body.data(), static_cast<DWORD>(body.size()), &n, nullptr));
  }
  std::wstring old_path(32767, L'\0');
  old_path.resize(GetEnvironmentVariableW(L"PATH", old_path.data(), static_cast<DWORD>(old_path.size())));
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (folder + L";" + old_path).c_str()));

  EXPECT_EQ(shell->run_command("shutdown /s /t 1"), std::optional<int>(0));
  EXPECT_EQ(shared_read(log), "/s /t 1\r\n");

  SetEnvironmentVariableW(L"PATH", old_path.c_str());
  DeleteFileW(to_wide(log).c_str());
  DeleteFileW((folder + L"\\shutdown.bat").c_str());
  RemoveDirectoryW(folder.c_str());
}

// Ends the children of this process that run `name`; how many there were.
int end_children_named(const std::wstring& name) {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  int found = 0;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID != GetCurrentProcessId() || _wcsicmp(entry.szExeFile, name.c_str()) != 0)
      continue;
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID));
    if (!process.valid()) continue;
    TerminateProcess(process.get(), 0);
    WaitForSingleObject(process.get(), 5000);
    ++found;
  }
  return found;
}

TEST(Win32Shell, StartProcessStartsAProgramOfTheWorkingFolderWithoutWaiting) {
  testing::Win32Platform system;
  auto shell = Shell::Create();
  wchar_t previous[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(to_wide(system.environment->executable_folder()).c_str()));

  // The sleeper waits a minute: a start that waited would not come back in time for the checks below.
  EXPECT_TRUE(shell->start_process("win32_sleeper.exe"));
  EXPECT_EQ(end_children_named(L"win32_sleeper.exe"), 1);
  EXPECT_FALSE(shell->start_process("no-such-program.exe"));

  SetCurrentDirectoryW(previous);
}

}  // namespace
}  // namespace quillane::win32
