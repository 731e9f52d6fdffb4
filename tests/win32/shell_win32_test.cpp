// The Win32 shell: a real restart of a helper program under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "win32_platform.h"

namespace quillane::win32 {
namespace {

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

// Reads a file that another process may still hold open for writing.
std::string shared_read(const std::string& path) {
  UniqueHandle file(CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::string();
  std::string content(1 << 16, '\0');
  DWORD n = 0;
  if (!ReadFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &n, nullptr))
    return std::string();
  content.resize(n);
  return content;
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

}  // namespace
}  // namespace quillane::win32
