#include "platform/win32/service_instance.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "platform/service_instance.h"
#include "platform/win32/wide.h"
#include "shared/diag.h"

namespace quillane::win32 {
namespace {

// Names the process that set it. The service sets it to its own id, so that the one program of its own that
// it starts, its restart, knows that the copy it finds running is its predecessor on its way out.
constexpr const wchar_t* kPredecessorVariable = L"QUILLANE_SERVICE_PREDECESSOR";

std::optional<std::wstring> current_user_name() {
  // UNLEN + 1: the longest name the system allows, and its terminator.
  std::wstring name(257, L'\0');
  DWORD size = static_cast<DWORD>(name.size());
  if (!GetUserNameW(name.data(), &size)) {
    report_os_error("GetUserNameW", GetLastError());
    return std::nullopt;
  }
  // The size counts the terminator.
  name.resize(size > 0 ? size - 1 : 0);
  return name;
}

bool started_as_restart() { return GetEnvironmentVariableW(kPredecessorVariable, nullptr, 0) > 0; }

void another_copy_runs() { diag("Another copy of the service runs for this user; this one ends"); }

}  // namespace

bool service_running() {
  auto user = current_user_name();
  if (!user) return false;
  UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, service_mutex_name(*user).c_str()));
  // An elevated copy's objects refuse a standard user, yet they are there.
  return mutex.valid() || GetLastError() == ERROR_ACCESS_DENIED;
}

bool request_service_stop() {
  auto user = current_user_name();
  if (!user) return false;
  UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, service_stop_event_name(*user).c_str()));
  if (!event.valid()) return false;
  if (!SetEvent(event.get())) {
    report_os_error("SetEvent(service stop)", GetLastError());
    return false;
  }
  return true;
}

bool stop_service(std::chrono::milliseconds wait) {
  if (!service_running()) return true;
  request_service_stop();
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(wait.count());
  for (;;) {
    if (!service_running()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(50);
  }
}

std::optional<ServiceInstance> ServiceInstance::claim() {
  auto user = current_user_name();
  if (!user) return std::nullopt;
  const bool restart = started_as_restart();
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, service_mutex_name(*user).c_str()));
  if (!mutex.valid()) {
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      another_copy_runs();
    } else {
      report_os_error("CreateMutexW(service)", error);
    }
    return std::nullopt;
  }
  // The old copy of a restart holds the mutex until the system has ended it; its end abandons the mutex,
  // which hands it to this wait.
  DWORD waited =
      WaitForSingleObject(mutex.get(), restart ? static_cast<DWORD>(kRestartHandoverWait.count()) : 0);
  if (waited == WAIT_TIMEOUT) {
    another_copy_runs();
    return std::nullopt;
  }
  if (waited == WAIT_FAILED) {
    report_os_error("WaitForSingleObject(service mutex)", GetLastError());
    return std::nullopt;
  }
  // Manual reset: once asked, the service stays asked until it has ended.
  UniqueHandle stop_event(CreateEventW(nullptr, TRUE, FALSE, service_stop_event_name(*user).c_str()));
  if (!stop_event.valid()) {
    report_os_error("CreateEventW(service stop)", GetLastError());
    return std::nullopt;
  }
  // A copy that ended on request closes its mutex a moment before its event: the event found still set is
  // that copy's request, not one for this copy.
  if (GetLastError() == ERROR_ALREADY_EXISTS && !ResetEvent(stop_event.get()))
    report_os_error("ResetEvent(service stop)", GetLastError());
  if (!SetEnvironmentVariableW(kPredecessorVariable, std::to_wstring(GetCurrentProcessId()).c_str()))
    report_os_error("SetEnvironmentVariableW", GetLastError());
  return ServiceInstance(std::move(mutex), std::move(stop_event));
}

void ServiceInstance::end_on_stop_request(std::function<void()> on_stop) const {
  // The thread waits on its own handle, so it never depends on this object's lifetime.
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), stop_event_.get(), GetCurrentProcess(), &duplicate, SYNCHRONIZE,
                       FALSE, 0)) {
    report_os_error("DuplicateHandle(service stop)", GetLastError());
    return;
  }
  std::thread([event = UniqueHandle(duplicate), on_stop = std::move(on_stop)] {
    if (WaitForSingleObject(event.get(), INFINITE) != WAIT_OBJECT_0) {
      report_os_error("WaitForSingleObject(service stop)", GetLastError());
      return;
    }
    diag("The service ends on request");
    if (on_stop) on_stop();
    std::fflush(nullptr);
    // As in a restart: ExitProcess would run exit handlers while other threads hold locks they never free.
    TerminateProcess(GetCurrentProcess(), 0);
  }).detach();
}

}  // namespace quillane::win32
