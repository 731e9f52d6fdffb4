// One service per user and its stop request, against the real kernel objects: probes in processes of their
// own claim the instance exactly as the service does.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/service_instance.h"
#include "platform/win32/handle.h"
#include "platform/win32/service_instance.h"
#include "platform/win32/wide.h"
#include "win32_test_support.h"

namespace quillane::win32 {
namespace {

using namespace std::chrono_literals;
using quillane::testing::shared_read;

std::wstring own_folder() {
  wchar_t path[MAX_PATH];
  std::wstring exe(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  return exe.substr(0, exe.find_last_of(L'\\'));
}

std::wstring user_name() {
  wchar_t name[257];
  DWORD size = 257;
  return GetUserNameW(name, &size) ? std::wstring(name, size - 1) : std::wstring();
}

int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Polls for up to `seconds`; these tests run in real time against real processes.
template <typename Predicate>
bool eventually(Predicate predicate, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (predicate()) return true;
    Sleep(50);
  }
  return predicate();
}

class ServiceInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    std::wstring folder(temp, GetTempPathW(MAX_PATH + 1, temp));
    log_ = folder + L"quillane-instance-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++runs_) + L".log";
    DeleteFileW(log_.c_str());
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUILLANE_PROBE_LOG", log_.c_str()));
    ASSERT_FALSE(service_running()) << "a service of this user already runs";
  }
  void TearDown() override {
    // Whatever a failed case left running ends here, so the next case starts with none.
    (void)stop_service(5s);
    for (auto& probe : probes_) TerminateProcess(probe.get(), 9);
    SetEnvironmentVariableW(L"QUILLANE_PROBE_LOG", nullptr);
    DeleteFileW(log_.c_str());
  }

  HANDLE start_probe(const std::wstring& argument = L"") {
    const std::wstring exe = own_folder() + L"\\service_instance_probe.exe";
    std::wstring command_line = L"\"" + exe + L"\"" + (argument.empty() ? L"" : L" " + argument);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
      ADD_FAILURE() << "CreateProcessW " << GetLastError();
      return nullptr;
    }
    UniqueHandle thread(pi.hThread);
    probes_.emplace_back(pi.hProcess);
    return pi.hProcess;
  }

  std::string log() const { return shared_read(to_utf8(log_)); }

  // The exit code once it has ended within `seconds`, else STILL_ACTIVE.
  static DWORD exit_code_within(HANDLE process, int seconds) {
    WaitForSingleObject(process, static_cast<DWORD>(seconds * 1000));
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process, &code);
    return code;
  }

  std::wstring log_;
  std::vector<UniqueHandle> probes_;
  static inline int runs_ = 0;
};

TEST_F(ServiceInstanceTest, WithNoServiceNothingRunsAndAStopHasNothingToDo) {
  EXPECT_FALSE(service_running());
  EXPECT_FALSE(request_service_stop());
  EXPECT_TRUE(stop_service(0ms));
}

TEST_F(ServiceInstanceTest, ASecondCopyEndsAtOnceAndAStopRequestEndsTheFirstAfterItsRelease) {
  HANDLE first = start_probe();
  ASSERT_TRUE(eventually([&] { return count_of(log(), "claimed") == 1; }, 10)) << log();
  EXPECT_TRUE(service_running());
  // Another program (the installer) finds the service by the names alone.
  UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, (L"Local\\Quillane.Service." + user_name()).c_str()));
  EXPECT_TRUE(mutex.valid()) << GetLastError();
  mutex.reset();
  EXPECT_EQ(service_stop_event_name(user_name()), L"Local\\Quillane.Service.Stop." + user_name());

  HANDLE second = start_probe();
  EXPECT_EQ(exit_code_within(second, 10), 2u) << "the second copy did not give up";
  EXPECT_EQ(exit_code_within(first, 0), static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(count_of(log(), "claimed"), 1) << log();

  EXPECT_TRUE(stop_service(5s));
  EXPECT_EQ(exit_code_within(first, 5), 0u);
  EXPECT_EQ(count_of(log(), "released"), 1) << log();
  EXPECT_FALSE(service_running());
}

TEST_F(ServiceInstanceTest, TheServicesOwnRestartWaitsForTheOldCopyAndTakesOver) {
  HANDLE first = start_probe(L"restart");
  ASSERT_TRUE(eventually([&] { return count_of(log(), "claimed") == 2; }, 15)) << log();
  EXPECT_EQ(exit_code_within(first, 5), 0u) << "5: the next copy could not be started";
  EXPECT_TRUE(service_running());

  // The new copy is the running service now: it answers a stop request.
  EXPECT_TRUE(request_service_stop());
  EXPECT_TRUE(eventually([] { return !service_running(); }, 5));
  EXPECT_EQ(count_of(log(), "released"), 1) << log();
}

TEST_F(ServiceInstanceTest, AStartAfterTheServiceEndedClaimsTheInstanceAfresh) {
  HANDLE first = start_probe();
  ASSERT_TRUE(eventually([&] { return count_of(log(), "claimed") == 1; }, 10)) << log();
  ASSERT_TRUE(stop_service(5s));
  EXPECT_EQ(exit_code_within(first, 5), 0u);

  start_probe();
  EXPECT_TRUE(eventually([&] { return count_of(log(), "claimed") == 2; }, 10)) << log();
  EXPECT_TRUE(service_running());
}

}  // namespace
}  // namespace quillane::win32
