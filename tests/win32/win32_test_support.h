#pragma once

// Small Win32 helpers that several test programs share.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace quillane::testing {

// The threads of this process, or -1 when they cannot be listed.
inline int thread_count() {
  win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot.valid()) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  return count;
}

// Wine's GetProcessHandleCount gives 0, but a new kernel handle takes the lowest free slot: when nothing
// leaks, the next handle's value does not grow.
inline std::uintptr_t next_handle_value() {
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto value = reinterpret_cast<std::uintptr_t>(h);
  CloseHandle(h);
  return value;
}

// Reads a file that another process may still hold open for writing; empty when it cannot be read.
inline std::string shared_read(const std::string& path) {
  win32::UniqueHandle file(CreateFileW(win32::to_wide(path).c_str(), GENERIC_READ,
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

// Runs `pump` over this thread's messages until `done` holds or 10 s have passed; false on the time-out.
inline bool pump_until(const std::function<bool()>& done, const std::function<void()>& pump) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    pump();
  }
  return true;
}

}  // namespace quillane::testing
