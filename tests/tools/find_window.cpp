// find_window.exe TITLE: tells whether a top-level window with exactly this title exists, in any process of
// the prefix. Prints "found" and exits 0, or prints "none" and exits 1.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: find_window.exe TITLE\n");
    return 2;
  }
  bool found = FindWindowW(nullptr, argv[1]) != nullptr;
  std::printf("%s\n", found ? "found" : "none");
  return found ? 0 : 1;
}
