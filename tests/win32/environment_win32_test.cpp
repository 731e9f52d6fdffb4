// The Win32 environment and clock against the Wine prefix.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>

#include "platform/platform.h"
#include "platform/win32/wide.h"
#include "shared/globalvars.h"
#include "shared/ipaddress.h"
#include "win32_platform.h"

namespace quillane::win32 {
namespace {

TEST(Win32Environment, GetIpAddressAnswersDottedDecimal) {
  testing::Win32Platform system;
  Environment* environment = system.environment.get();
  std::string address = get_ip_address(system.platform);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(address, parts, std::regex(R"((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}))")))
      << address;
  for (int i = 1; i <= 4; ++i) EXPECT_LE(std::stoi(parts[i].str()), 255) << address;
  EXPECT_TRUE(environment->host_name().has_value());
  EXPECT_EQ(environment->resolve_ipv4("no-such-host.invalid"), std::nullopt);
}

TEST(Win32Environment, FoldersAndAppDataMatchTheApi) {
  auto environment = Environment::Create();
  wchar_t module[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::string exe = to_utf8(std::wstring(module, n));
  std::string folder = environment->executable_folder();
  ASSERT_EQ(exe.rfind(folder + "\\", 0), 0u) << exe;
  EXPECT_EQ(exe.find('\\', folder.size() + 1), std::string::npos) << exe;
  wchar_t cwd[MAX_PATH];
  n = GetCurrentDirectoryW(MAX_PATH, cwd);
  EXPECT_EQ(environment->working_folder(), to_utf8(std::wstring(cwd, n)));

  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", L"C:\\users\\J\u00fcrgen\\AppData\\Roaming"));
  EXPECT_EQ(environment->appdata(), "C:\\users\\J\xC3\xBCrgen\\AppData\\Roaming");
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", nullptr));
  EXPECT_EQ(environment->appdata(), std::nullopt);
}

// Seconds since 1970-01-01 UTC of a local wall time, converted by the system's own time-zone rules.
double utc_seconds_of(const LocalTime& t) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(t.year);
  local.wMonth = static_cast<WORD>(t.month);
  local.wDay = static_cast<WORD>(t.day);
  local.wHour = static_cast<WORD>(t.hour);
  local.wMinute = static_cast<WORD>(t.minute);
  local.wSecond = static_cast<WORD>(t.second);
  local.wMilliseconds = static_cast<WORD>(t.millisecond);
  SYSTEMTIME utc{};
  FILETIME ft{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft)) {
    ADD_FAILURE() << "the local time " << t.year << "-" << t.month << "-" << t.day << " does not convert";
    return 0;
  }
  ULARGE_INTEGER ticks;
  ticks.LowPart = ft.dwLowDateTime;
  ticks.HighPart = ft.dwHighDateTime;
  return static_cast<double>(ticks.QuadPart) / 1e7 - 11644473600.0;
}

TEST(Win32Clock, WallTimeAndLocalTimeAgree) {
  auto clock = Clock::Create();
  double before = clock->monotonic();
  double now = clock->now();
  LocalTime t = clock->local_time();
  double after = clock->now();
  // The wall time and the local time name the same moment: the local time, taken between the two readings,
  // falls between them once the time zone is taken off. The slack covers the coarser tick of the local
  // time (about 16 ms on Windows); a wrong epoch or zone is off by a quarter of an hour at the least.
  double local = utc_seconds_of(t);
  EXPECT_GE(local, now - 1.0) << "now() " << now << ", local time as UTC " << local;
  EXPECT_LE(local, after + 1.0) << "now() " << after << ", local time as UTC " << local;
  // Some time after 2024 and before 2100.
  EXPECT_GT(now, 1.7e9);
  EXPECT_LT(now, 4.1e9);
  clock->sleep(0.01);
  EXPECT_GE(clock->monotonic() - before, 0.009);
  GlobalVars gv{now};
  EXPECT_EQ(gv.lastupdatefromserver, now);
  EXPECT_EQ(gv.startping, now);
  EXPECT_EQ(gv.endping, now);
}

}  // namespace
}  // namespace quillane::win32
