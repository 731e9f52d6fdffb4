// key_state.exe VK...: prints one JSON line {"VK": true|false, ...}, true for each virtual key (decimal) that
// the system holds down now, as GetAsyncKeyState reads the shared input state that injected keys change.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  std::string out = "{";
  for (int i = 1; i < argc; ++i) {
    const int vk = static_cast<int>(std::wcstol(argv[i], nullptr, 10));
    const bool down = (GetAsyncKeyState(vk) & 0x8000) != 0;
    out += (i > 1 ? ", \"" : "\"") + std::to_string(vk) + "\": " + (down ? "true" : "false");
  }
  std::printf("%s}\n", out.c_str());
  return 0;
}
