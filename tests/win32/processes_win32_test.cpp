// The process-information facility against Wine. Wine reports the host's system figures and stale processor
// times for other processes, so these tests look for presence and movement, never for values.
#include <winsock2.h>

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/environment.h"
#include "platform/processes.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "service/process_kill.h"
#include "service/task_list.h"
#include "win32_platform.h"

namespace quillane::win32 {
namespace {

const ProcessInfo* find(const std::vector<ProcessInfo>& list, std::uint32_t pid) {
  auto it = std::find_if(list.begin(), list.end(), [pid](const ProcessInfo& p) { return p.pid == pid; });
  return it == list.end() ? nullptr : &*it;
}

// The helper next to this test program, started as a child that waits for a minute.
struct Sleeper {
  Sleeper() {
    std::wstring path = to_wide(Environment::Create()->executable_folder() + "\\win32_sleeper.exe");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      process.reset(pi.hProcess);
      pid = pi.dwProcessId;
    }
  }
  ~Sleeper() {
    if (process.valid() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT)
      TerminateProcess(process.get(), 9);
  }
  bool ended() const { return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }

  UniqueHandle process;
  std::uint32_t pid = 0;
};

// UDP datagrams to ourselves over the loopback interface, which the interface totals count both ways.
void send_loopback_traffic(int bytes) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET receiver = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int length = sizeof address;
  ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string chunk(8000, 'q');
  for (int sent = 0; sent < bytes; sent += static_cast<int>(chunk.size())) {
    sendto(sender, chunk.data(), static_cast<int>(chunk.size()), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof address);
    recv(receiver, chunk.data(), static_cast<int>(chunk.size()), 0);
  }
  closesocket(sender);
  closesocket(receiver);
  WSACleanup();
}

TEST(Win32Processes, SystemFiguresArePresentAndMove) {
  auto processes = Processes::Create();
  auto before = processes->cpu_times();
  ASSERT_TRUE(before.has_value());
  // Burn some processor time so the system counters must move.
  DWORD start = GetTickCount();
  volatile unsigned spin = 0;
  while (GetTickCount() - start < 100) spin = spin + 1;
  auto after = processes->cpu_times();
  ASSERT_TRUE(after.has_value());
  EXPECT_GT(after->total, before->total);
  EXPECT_GE(after->total - before->total, after->idle - before->idle);

  auto memory = processes->memory_status();
  ASSERT_TRUE(memory.has_value());
  EXPECT_GT(memory->total_bytes, 0u);
  EXPECT_LE(memory->available_bytes, memory->total_bytes);
  EXPECT_GE(processes->processor_count(), 1);

  auto first = processes->network_totals();
  ASSERT_TRUE(first.has_value());
  send_loopback_traffic(1 << 20);
  auto second = processes->network_totals();
  ASSERT_TRUE(second.has_value());
  EXPECT_GT(second->bytes_sent, first->bytes_sent);
  EXPECT_GT(second->bytes_received, first->bytes_received);
}

TEST(Win32Processes, ListHoldsThisProcessWithItsCounters) {
  auto processes = Processes::Create();
  auto list = processes->list_processes();
  ASSERT_TRUE(list.has_value());
  const ProcessInfo* self = find(*list, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->name, "win32_tests.exe");
  ASSERT_TRUE(self->counters.has_value()) << "error " << self->error;
  EXPECT_GT(self->counters->working_set_bytes, 0u);
  EXPECT_GT(self->counters->creation_time, 0u);
}

// The values come from the system's process information, read without a handle: they are this process's
// own, as its handle gives them.
TEST(Win32Processes, ThisProcessesValuesAreTheOnesItsOwnHandleGives) {
  auto list = Processes::Create()->list_processes();
  ASSERT_TRUE(list.has_value());
  const ProcessInfo* self = find(*list, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  ASSERT_TRUE(self->counters.has_value()) << "error " << self->error;
  FILETIME created, exited, kernel, user;
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
  const std::uint64_t creation = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  EXPECT_EQ(self->counters->creation_time, creation);
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory));
  // The working set moves a little between the two readings; a misread field would be far off.
  EXPECT_GT(self->counters->working_set_bytes, memory.WorkingSetSize / 2);
  EXPECT_LT(self->counters->working_set_bytes, memory.WorkingSetSize * 2);
}

std::vector<std::uint32_t> snapshot_pids() {
  std::vector<std::uint32_t> pids;
  UniqueHandle tool(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = tool.valid() && Process32FirstW(tool.get(), &entry); more;
       more = Process32NextW(tool.get(), &entry))
    pids.push_back(entry.th32ProcessID);
  return pids;
}

// Every process of the system's own snapshot has its values in the list, those a standard user cannot open
// included (on Windows: the services and elevated programs); only one that has ended since may lack them.
TEST(Win32Processes, EveryProcessOfTheSystemsSnapshotHasItsValues) {
  const std::vector<std::uint32_t> before = snapshot_pids();
  auto list = Processes::Create()->list_processes();
  const std::vector<std::uint32_t> after = snapshot_pids();
  ASSERT_TRUE(list.has_value());
  ASSERT_GT(before.size(), 1u);
  int with_values = 0;
  for (std::uint32_t pid : before) {
    const ProcessInfo* listed = find(*list, pid);
    if (listed == nullptr) continue;  // ended before the list was made
    if (listed->counters) {
      ++with_values;
      continue;
    }
    EXPECT_EQ(std::count(after.begin(), after.end(), pid), 0)
        << listed->name << " (" << pid << ") runs but has no values, error " << listed->error;
  }
  EXPECT_GT(with_values, 1);
}

TEST(Win32Processes, ForegroundWindowNamesItsOwnerAndTitle) {
  HWND window = CreateWindowExW(0, L"STATIC", L"Quillane \u00e9t\u00e9 foreground", WS_POPUP | WS_VISIBLE, 10,
                                10, 200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  SetForegroundWindow(window);
  auto processes = Processes::Create();
  auto foreground = processes->foreground_window();
  DestroyWindow(window);
  ASSERT_TRUE(foreground.has_value());
  EXPECT_EQ(foreground->owner_pid, GetCurrentProcessId());
  EXPECT_EQ(foreground->title, "Quillane \xC3\xA9t\xC3\xA9 foreground");
}

TEST(Win32Processes, TerminateEndsAChildAndItLeavesTheList) {
  Sleeper child;
  ASSERT_TRUE(child.process.valid()) << GetLastError();
  auto processes = Processes::Create();
  auto list = processes->list_processes();
  ASSERT_TRUE(list.has_value());
  const ProcessInfo* found = find(*list, child.pid);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "win32_sleeper.exe");

  auto handle = processes->open_process(child.pid);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->wait_for_exit(0.1), WaitResult::still_running);
  ASSERT_TRUE(handle->terminate());
  EXPECT_EQ(handle->wait_for_exit(5), WaitResult::ended);
  EXPECT_TRUE(child.ended());
  DWORD code = 0;
  GetExitCodeProcess(child.process.get(), &code);
  EXPECT_EQ(code, 1u);
  list = processes->list_processes();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(find(*list, child.pid), nullptr);
}

TEST(Win32Processes, ForcedEndAfterAWaitThatTimedOut) {
  Sleeper child;
  ASSERT_TRUE(child.process.valid()) << GetLastError();
  auto processes = Processes::Create();
  auto handle = processes->open_process(child.pid);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->wait_for_exit(0.2), WaitResult::still_running);
  ASSERT_TRUE(handle->kill());
  EXPECT_EQ(handle->wait_for_exit(5), WaitResult::ended);
  EXPECT_TRUE(child.ended());
}

TEST(Win32Processes, UnknownIdCannotBeOpened) {
  auto processes = Processes::Create();
  EXPECT_EQ(processes->open_process(0x7FFFFFF0u), nullptr);
}

// The portable task list and kill sequence over the real facility.
TEST(Win32Processes, KillProcessHardEndsAChildAndSendsOneListBuiltWhileItEnds) {
  testing::Win32Platform system;
  Sleeper child;
  ASSERT_TRUE(child.process.valid()) << GetLastError();
  TaskListBuilder builder(*system.processes, *system.clock);
  int lists = 0;
  bool self_listed = false;
  kill_process_hard(Json(std::to_string(child.pid)), *system.processes, [&] {
    ++lists;
    for (const auto& entry : builder.build()) {
      if (entry["pid"] == GetCurrentProcessId()) self_listed = entry["program_name"] == "win32_tests.exe";
    }
    return true;
  });
  EXPECT_EQ(lists, 1);
  EXPECT_TRUE(self_listed);
  EXPECT_EQ(WaitForSingleObject(child.process.get(), 5000), WAIT_OBJECT_0);
}

// On Windows the system's list starts with the idle process, id 0, whose processor time is every processor's
// idle time; two builds apart it would show at nearly 100 % on an idle PC. The task list never holds it.
TEST(Win32Processes, TheTaskListLeavesTheIdleProcessOut) {
  testing::Win32Platform system;
  TaskListBuilder builder(*system.processes, *system.clock);
  for (int build = 0; build < 2; ++build) {
    if (build > 0) Sleep(200);
    bool self_listed = false;
    for (const auto& entry : builder.build()) {
      EXPECT_NE(entry["pid"], 0) << dump_line(entry);
      if (entry["pid"] == GetCurrentProcessId()) self_listed = true;
    }
    EXPECT_TRUE(self_listed) << "build " << build;
  }
  auto listed = system.processes->list_processes();
  ASSERT_TRUE(listed.has_value());
  if (find(*listed, 0) == nullptr) std::printf("This system lists no process with id 0\n");
}

}  // namespace
}  // namespace quillane::win32
