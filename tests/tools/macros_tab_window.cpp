// macros_tab_window.exe: the Macros tab in a window of its own, as the home window will host it, for the
// end-to-end scenarios and for looking at it. Reads deployment.json beside itself and uses the program data
// directory like the setup application. Prints "shown" once the window is up; ends when it is closed.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <memory>

#include "macro/macros_view_win32.h"
#include "platform/win32/system_platform.h"
#include "shared/deployment.h"
#include "shared/globalvars.h"
#include "shared/localfiles.h"

namespace {

constexpr wchar_t kClass[] = L"QuillaneMacrosTabWindow";
// The inner size of the home window.
constexpr int kWidth = 330;
constexpr int kHeight = 370;

// Ended before its parent window goes, as the home window does with its tabs.
std::unique_ptr<quillane::win32::MacrosTab> g_tab;
bool g_busy = false;

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      if (g_tab != nullptr) g_tab->resize();
      return 0;
    case WM_CLOSE:
      g_tab.reset();
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);
  quillane::win32::SystemPlatform system;
  const quillane::Platform& pf = system.platform;
  quillane::GlobalVars gv(pf.clock.now());
  auto dep = quillane::load_deployment(pf);
  if (!dep || !quillane::create_program_directory_in_appdata(gv, pf)) return 1;

  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClass;
  RegisterClassW(&wc);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT outer{0, 0, kWidth, kHeight};
  AdjustWindowRectExForDpi(&outer, style, FALSE, 0, GetDpiForSystem());
  HWND window = CreateWindowExW(0, kClass, L"Quillane Macros", style, 100, 100, outer.right - outer.left,
                                outer.bottom - outer.top, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  g_tab = quillane::win32::create_macros_tab(window, gv, pf, *dep, g_busy);
  if (!g_tab) return 1;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  std::printf("shown\n");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  g_tab.reset();
  return 0;
}
