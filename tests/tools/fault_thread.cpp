// fault_thread.exe NAME: starts a thread at address 0 inside the one running process named NAME (e.g.
// quillaneservice.exe), which then faults in that process as a call through a null function pointer of its
// own code would: an access violation on a thread of its own that nothing catches. Prints the process id;
// exit code 0 once the thread was started.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 3;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  DWORD pid = 0;
  int found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, argv[1]) == 0) {
      pid = entry.th32ProcessID;
      ++found;
    }
  }
  CloseHandle(snapshot);
  if (found != 1) {
    std::printf("%d processes named so\n", found);
    return 4;
  }
  HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                   PROCESS_VM_WRITE | PROCESS_VM_READ,
                               FALSE, pid);
  if (process == nullptr) return 5;
  HANDLE thread = CreateRemoteThread(process, nullptr, 0, nullptr, nullptr, 0, nullptr);
  if (thread == nullptr) {
    std::printf("CreateRemoteThread failed: %lu\n", GetLastError());
    return 6;
  }
  std::printf("%lu\n", pid);
  CloseHandle(thread);
  CloseHandle(process);
  return 0;
}
