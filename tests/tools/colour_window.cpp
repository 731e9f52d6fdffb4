// colour_window.exe RRGGBB|lines LEFT TOP WIDTH HEIGHT [arrow|nopointer]: shows a borderless, top-most window
// of one flat colour at a place on the primary monitor and keeps it there until it is ended, so that an
// end-to-end test can look for that colour in the service's screenshots. It prints "shown" once the window
// has been painted. "lines" paints white lines a pixel thin every third pixel on black instead (upright in
// the upper half, across in the lower half): the thin light text of a dark screen at its finest, for the test
// that measures how much of its light the screenshots keep. With "arrow" or "nopointer" the pointer is moved
// to the window's middle and shows the standard arrow there, or none (as a game that hides it).
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr wchar_t kClass[] = L"QuillaneColourWindow";

bool lines = false;
bool set_pointer = false;
HCURSOR pointer = nullptr;

void paint_lines(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  const int half = client.bottom / 2;
  for (int x = 0; x < client.right; x += 3) {
    RECT line{x, 0, x + 1, half};
    FillRect(dc, &line, white);
  }
  for (int y = half + (3 - half % 3) % 3; y < client.bottom; y += 3) {
    RECT line{0, y, client.right, y + 1};
    FillRect(dc, &line, white);
  }
  EndPaint(window, &paint);
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT && lines) {
    paint_lines(window);
    return 0;
  }
  if (message == WM_SETCURSOR && set_pointer) {
    SetCursor(pointer);
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: colour_window.exe RRGGBB|lines LEFT TOP WIDTH HEIGHT [arrow|nopointer]\n");
    return 2;
  }
  lines = std::wcscmp(argv[1], L"lines") == 0;
  set_pointer = argc == 7;
  if (set_pointer && std::wcscmp(argv[6], L"arrow") == 0) pointer = LoadCursorW(nullptr, IDC_ARROW);
  const unsigned long rgb = lines ? 0 : std::wcstoul(argv[1], nullptr, 16);
  const int left = _wtoi(argv[2]), top = _wtoi(argv[3]), width = _wtoi(argv[4]), height = _wtoi(argv[5]);

  HBRUSH brush = CreateSolidBrush(RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
  WNDCLASSW wc{};
  wc.lpfnWndProc = procedure;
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
  if (set_pointer) {
    SetForegroundWindow(window);
    SetCursorPos(left + width / 2, top + height / 2);
    SetCursor(pointer);
  }
  std::printf("shown\n");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
