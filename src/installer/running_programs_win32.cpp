#include "installer/running_programs_win32.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <chrono>
#include <optional>

#include "platform/win32/handle.h"
#include "platform/win32/service_instance.h"
#include "platform/win32/wide.h"

namespace quillane::win32 {
namespace {

// Long enough for the service to release a macro's keys and for the setup window to close; a copy that has
// not ended by then is ended by force, or reported.
constexpr std::chrono::milliseconds kAskWait{5000};
constexpr DWORD kForceWaitMs = 5000;

struct Running {
  DWORD pid = 0;
  bool service = false;
};

bool is_ours(const wchar_t* exe, bool& service) {
  service = lstrcmpiW(exe, L"quillaneservice.exe") == 0;
  return service || lstrcmpiW(exe, L"Quillane.exe") == 0;
}

// Our programs running in this Windows session (other sessions are other users' and reach none of this
// user's files).
std::vector<Running> running_copies() {
  std::vector<Running> found;
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return found;
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    bool service = false;
    DWORD their_session = 0;
    if (!is_ours(entry.szExeFile, service)) continue;
    if (!ProcessIdToSessionId(entry.th32ProcessID, &their_session) || their_session != session) continue;
    found.push_back({entry.th32ProcessID, service});
  }
  return found;
}

BOOL CALLBACK close_window_of(HWND window, LPARAM pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(pid) && IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

std::optional<std::string> image_path(HANDLE process) {
  std::vector<wchar_t> buffer(32768);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return std::nullopt;
  return to_utf8(std::wstring_view(buffer.data(), size));
}

// Waits for every process of `copies` to end, together up to `wait_ms`.
void wait_for(const std::vector<Running>& copies, DWORD wait_ms) {
  std::vector<UniqueHandle> handles;
  for (const Running& copy : copies) {
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, copy.pid));
    if (process.valid()) handles.push_back(std::move(process));
  }
  const ULONGLONG end = GetTickCount64() + wait_ms;
  for (const UniqueHandle& process : handles) {
    const ULONGLONG now = GetTickCount64();
    WaitForSingleObject(process.get(), now >= end ? 0 : static_cast<DWORD>(end - now));
  }
}

// Ends the copy by force; a line for the operator when it still runs.
std::optional<std::string> force_end(const Running& copy) {
  const char* what = copy.service ? "quillaneservice.exe" : "Quillane.exe";
  UniqueHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, copy.pid));
  if (!process.valid()) {
    return std::string(what) + " (process " + std::to_string(copy.pid) +
           ") cannot be ended from here (started with administrator rights?); close it and try again";
  }
  const std::string path = image_path(process.get()).value_or(what);
  if ((!TerminateProcess(process.get(), 1) && GetLastError() != ERROR_ACCESS_DENIED) ||
      WaitForSingleObject(process.get(), kForceWaitMs) != WAIT_OBJECT_0) {
    return path + " (process " + std::to_string(copy.pid) + ") could not be ended; close it and try again";
  }
  return std::nullopt;
}

}  // namespace

EndedPrograms end_running_programs() {
  EndedPrograms result;
  std::vector<Running> copies = running_copies();
  result.service_was_running = service_running();
  for (const Running& copy : copies) result.service_was_running = result.service_was_running || copy.service;

  // The service lets go of a playing macro's keys when asked; one that has not ended in time is among the
  // copies ended by force below.
  static_cast<void>(stop_service(kAskWait));
  bool setup_open = false;
  for (const Running& copy : copies) {
    if (copy.service) continue;
    EnumWindows(close_window_of, static_cast<LPARAM>(copy.pid));
    setup_open = true;
  }
  if (setup_open) wait_for(copies, static_cast<DWORD>(kAskWait.count()));

  for (const Running& copy : running_copies()) {
    if (auto problem = force_end(copy)) result.not_ended.push_back(*problem);
  }
  if (result.not_ended.empty() && service_running()) {
    result.not_ended.push_back(
        "a copy of the service still runs and could not be ended (started with administrator rights?); "
        "end it and try again");
  }
  return result;
}

}  // namespace quillane::win32
