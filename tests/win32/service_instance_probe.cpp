// A stand-in for the service in the single-instance tests: it claims the user's service instance as the
// service does and appends what happens to the file that QUILLANE_PROBE_LOG names ("claimed PID", and
// "released" when a stop request arrives). With the argument "restart", the first copy (a log without a
// claim) plays a restart that is slow to end: it starts the next copy, which inherits its environment as the
// service's restart does, and ends only a second and a half later. It exits 2 when the claim fails, and by
// itself after a minute, so a failed test leaves nothing running for long.
#include <windows.h>

#include <string>

#include "platform/shell.h"
#include "platform/win32/handle.h"
#include "platform/win32/service_instance.h"
#include "platform/win32/wide.h"

namespace {

std::wstring log_path() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"QUILLANE_PROBE_LOG", buffer, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(buffer, n);
}

// Appends one line; FILE_APPEND_DATA keeps the lines of several copies whole.
void log_line(const std::wstring& path, const std::string& line) {
  quillane::win32::UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  const std::string text = line + "\n";
  DWORD written = 0;
  if (file.valid()) WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool log_has_claim(const std::wstring& path) {
  quillane::win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  char buffer[4096];
  DWORD n = 0;
  if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return false;
  return std::string(buffer, n).find("claimed") != std::string::npos;
}

}  // namespace

int main() {
  const std::wstring log = log_path();
  if (log.empty()) return 3;
  const bool restart = std::wstring(GetCommandLineW()).find(L" restart") != std::wstring::npos;
  const bool first = !log_has_claim(log);
  auto instance = quillane::win32::ServiceInstance::claim();
  if (!instance) return 2;
  log_line(log, "claimed " + std::to_string(GetCurrentProcessId()));
  instance->end_on_stop_request([log] { log_line(log, "released"); });
  if (restart && first) {
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (!quillane::Shell::Create()->start_process(quillane::win32::to_utf8(std::wstring(exe, n)))) return 5;
    Sleep(1500);
    return 0;
  }
  Sleep(60'000);
  return 4;
}
