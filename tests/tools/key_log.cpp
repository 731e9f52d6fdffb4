// key_log.exe FILE: a system-wide low-level keyboard hook that appends each key event it sees to FILE, one
// line each ("down 160", "up 160"), so a scenario can see what another program pressed and released. It
// writes "ready" once the hook runs, and ends by itself after five minutes.
#include <windows.h>

#include <share.h>

#include <cstdio>
#include <string>

namespace {

FILE* g_log = nullptr;

LRESULT CALLBACK on_key(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
    const bool up = wp == WM_KEYUP || wp == WM_SYSKEYUP;
    std::fprintf(g_log, "%s %lu\n", up ? "up" : "down", static_cast<unsigned long>(key->vkCode));
    std::fflush(g_log);
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  g_log = _wfsopen(argv[1], L"a", _SH_DENYNO);
  if (g_log == nullptr) return 3;
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, on_key, GetModuleHandleW(nullptr), 0);
  if (hook == nullptr) return 4;
  std::fprintf(g_log, "ready\n");
  std::fflush(g_log);
  SetTimer(nullptr, 0, 300'000, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) break;
    DispatchMessageW(&msg);
  }
  UnhookWindowsHookEx(hook);
  return 0;
}
