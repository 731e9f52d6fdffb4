// colour_window.exe RRGGBB LEFT TOP WIDTH HEIGHT: shows a borderless, top-most window of one flat colour at a
// place on the primary monitor and keeps it there until it is ended, so that an end-to-end test can look for
// that colour in the service's screenshots. It prints "shown" once the window has been painted.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr wchar_t kClass[] = L"QuillaneColourWindow";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: colour_window.exe RRGGBB LEFT TOP WIDTH HEIGHT\n");
    return 2;
  }
  const unsigned long rgb = std::wcstoul(argv[1], nullptr, 16);
  const int left = _wtoi(argv[2]), top = _wtoi(argv[3]), width = _wtoi(argv[4]), height = _wtoi(argv[5]);

  HBRUSH brush = CreateSolidBrush(RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = brush;
  wc.lpszClassName = kClass;
  if (RegisterClassW(&wc) == 0) {
    std::fprintf(stderr, "colour_window: RegisterClassW failed (Windows error %lu)\n", GetLastError());
    return 1;
  }
  HWND window = CreateWindowExW(WS_EX_TOPMOST, kClass, L"colour window", WS_POPUP | WS_VISIBLE, left, top,
                                width, height, nullptr, nullptr, wc.hInstance, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "colour_window: CreateWindowExW failed (Windows error %lu)\n", GetLastError());
    return 1;
  }
  UpdateWindow(window);
  std::printf("shown\n");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
