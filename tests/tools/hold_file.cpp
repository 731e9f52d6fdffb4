// hold_file.exe PATH read|write: holds PATH open as another program would, prints "holding" and waits until
// it is killed. "read": read access, sharing reading and writing but not deletion, as a virus scanner reads a
// new file (the file cannot be deleted or renamed, but may be written over). "write": write access, sharing
// reading alone, as a file still being written (Windows will not start it as a program).
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hold_file.exe PATH read|write\n");
    return 2;
  }
  const bool write = std::wstring(argv[2]) == L"write";
  HANDLE file = CreateFileW(argv[1], write ? GENERIC_WRITE : GENERIC_READ,
                            write ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open: error %lu\n", GetLastError());
    return 1;
  }
  std::printf("holding\n");
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
