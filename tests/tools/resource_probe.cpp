// resource_probe.exe NAME INTERVAL_MS: every INTERVAL_MS milliseconds, one CSV row on stdout for each running
// process whose executable is NAME, until it is ended. The soak run reads the rows to see whether the
// service's resources stay bounded over a long run:
//
//   ms,pid,private_bytes,handles,gdi_objects,user_objects,threads,windows,processes
//
// ms counts from the probe's start; windows is the process's visible top-level windows (the message windows
// the relay opens and closes); processes is every process of the system, so that children left behind show.
// A figure the system cannot give is left empty: under Wine, GetGuiResources fails with
// ERROR_CALL_NOT_IMPLEMENTED and GetProcessHandleCount of another process answers 0. (Counting the system's
// handle table instead, NtQuerySystemInformation with SystemExtendedHandleInformation, is no way out there:
// sampled while processes start and end, it stopped the whole Wine session within seconds.) With no matching
// process a sample prints a row with only ms and processes.
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>

namespace {

struct Sample {
  DWORD pid = 0;
  std::string private_bytes, handles, gdi, user;
  int threads = 0;
  int windows = 0;
};

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

std::string gui_resources(HANDLE process, DWORD kind) {
  SetLastError(ERROR_SUCCESS);
  const DWORD count = GetGuiResources(process, kind);
  if (count == 0 && GetLastError() != ERROR_SUCCESS) return "";
  return std::to_string(count);
}

void read_counters(Sample& s) {
  Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, s.pid));
  if (!process.valid()) return;
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof(memory);
  if (GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                           sizeof(memory))) {
    // Windows gives the same figure in both; Wine fills only the commit charge.
    s.private_bytes = std::to_string(memory.PrivateUsage != 0 ? memory.PrivateUsage : memory.PagefileUsage);
  }
  DWORD handles = 0;
  // Every running process holds handles: 0 is Wine's answer for any process but the caller's own.
  if (GetProcessHandleCount(process.get(), &handles) && handles != 0) s.handles = std::to_string(handles);
  s.gdi = gui_resources(process.get(), GR_GDIOBJECTS);
  s.user = gui_resources(process.get(), GR_USEROBJECTS);
}

BOOL CALLBACK count_window(HWND window, LPARAM param) {
  auto& samples = *reinterpret_cast<std::map<DWORD, Sample>*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  auto found = samples.find(pid);
  if (found != samples.end() && IsWindowVisible(window)) ++found->second.windows;
  return TRUE;
}

void sample_once(const wchar_t* name, ULONGLONG ms) {
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0));
  if (!snapshot.valid()) {
    std::fprintf(stderr, "probe: no process snapshot (error %lu)\n", GetLastError());
    return;
  }
  std::map<DWORD, Sample> samples;
  int processes = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    ++processes;
    if (_wcsicmp(entry.szExeFile, name) == 0) samples[entry.th32ProcessID].pid = entry.th32ProcessID;
  }
  THREADENTRY32 thread{};
  thread.dwSize = sizeof(thread);
  for (BOOL more = Thread32First(snapshot.get(), &thread); more;
       more = Thread32Next(snapshot.get(), &thread)) {
    auto found = samples.find(thread.th32OwnerProcessID);
    if (found != samples.end()) ++found->second.threads;
  }
  EnumWindows(count_window, reinterpret_cast<LPARAM>(&samples));

  if (samples.empty()) std::printf("%llu,,,,,,,,%d\n", ms, processes);
  for (auto& [pid, s] : samples) {
    read_counters(s);
    std::printf("%llu,%lu,%s,%s,%s,%s,%d,%d,%d\n", ms, pid, s.private_bytes.c_str(), s.handles.c_str(),
                s.gdi.c_str(), s.user.c_str(), s.threads, s.windows, processes);
  }
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const long interval = argc == 3 ? std::wcstol(argv[2], nullptr, 10) : 0;
  if (interval < 100) {
    std::fprintf(stderr, "usage: resource_probe.exe NAME INTERVAL_MS (at least 100)\n");
    return 2;
  }
  std::printf("ms,pid,private_bytes,handles,gdi_objects,user_objects,threads,windows,processes\n");
  std::fflush(stdout);
  const ULONGLONG start = GetTickCount64();
  for (ULONGLONG next = start;; next += static_cast<ULONGLONG>(interval)) {
    const ULONGLONG now = GetTickCount64();
    if (next > now) Sleep(static_cast<DWORD>(next - now));
    sample_once(argv[1], GetTickCount64() - start);
  }
}
