#include <windows.h>
// The common controls follow windows.h.
#include <commctrl.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/win32/wide.h"
#include "platform/win32/window_class.h"
#include "service/shutdowntimer_window.h"

namespace quillane::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"QuillaneShutdownCountdown";
constexpr UINT kProgressChanged = WM_APP + 1;
constexpr UINT kLabelChanged = WM_APP + 2;
constexpr UINT_PTR kStartTimer = 1;
constexpr int kCancelButtonId = 100;

// Sizes at 96 dpi: the client area, the progress bar, and the spacing between the rows.
constexpr int kClientWidth = 400;
constexpr int kClientHeight = 150;
constexpr int kProgressWidth = 300;
constexpr int kProgressHeight = 16;
constexpr int kProgressSpace = 20;
constexpr int kRowSpace = 10;
constexpr int kLabelMargin = 20;
constexpr int kButtonPaddingX = 16;
constexpr int kButtonPaddingY = 6;

constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;

// The system's message font at the window's dpi, deleted with its owner.
class MessageFont {
 public:
  explicit MessageFont(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi))
      font_ = CreateFontIndirectW(&metrics.lfMessageFont);
  }
  ~MessageFont() {
    if (font_ != nullptr) DeleteObject(font_);
  }
  MessageFont(const MessageFont&) = delete;
  MessageFont& operator=(const MessageFont&) = delete;
  // No font when the system gave none; controls then keep their default.
  [[nodiscard]] HFONT get() const { return font_; }

 private:
  HFONT font_ = nullptr;
};

// The window as the countdown worker sees it. The worker may outlive the window by up to a second, so it
// holds this object, not the window: once the window is destroyed every post fails, and a post never leaves
// anything behind that a destroyed window would have to free.
class Win32CountdownView final : public CountdownView {
 public:
  bool post_progress(double value) override {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return false;
    progress_ = value;
    return PostMessageW(window_, kProgressChanged, 0, 0) != FALSE;
  }
  bool post_label(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return false;
    label_ = text;
    return PostMessageW(window_, kLabelChanged, 0, 0) != FALSE;
  }
  void set_progress_maximum(int maximum) override { SendMessageW(progress_bar, PBM_SETRANGE32, 0, maximum); }
  void destroy() override {
    HWND window = this->window();
    if (window != nullptr) DestroyWindow(window);
  }

  // On the window's thread.
  void attach(HWND window) {
    std::lock_guard lock(mutex_);
    window_ = window;
  }
  void detach() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
  }
  [[nodiscard]] HWND window() {
    std::lock_guard lock(mutex_);
    return window_;
  }
  [[nodiscard]] double progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  [[nodiscard]] std::string label() {
    std::lock_guard lock(mutex_);
    return label_;
  }

  HWND progress_bar = nullptr;
  HWND label_control = nullptr;
  HWND button = nullptr;

 private:
  std::mutex mutex_;
  HWND window_ = nullptr;
  double progress_ = 0.0;
  std::string label_;
};

// What the window procedure works on, for the life of one window.
struct CountdownWindow {
  ShutdownTimer& timer;
  std::shared_ptr<Win32CountdownView> view;
};

int scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

// The controls, each centred horizontally, from the top: the progress bar with its space above and below,
// the label and the button with theirs.
bool create_controls(HWND window, Win32CountdownView& view, HFONT font, UINT dpi) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const int client_width = scaled(kClientWidth, dpi);

  HDC dc = GetDC(window);
  HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  const std::wstring button_text = to_wide(kCancelShutdownText);
  SIZE button_extent{};
  GetTextExtentPoint32W(dc, button_text.c_str(), static_cast<int>(button_text.size()), &button_extent);
  if (previous != nullptr) SelectObject(dc, previous);
  ReleaseDC(window, dc);

  int y = scaled(kProgressSpace, dpi);
  const int progress_width = scaled(kProgressWidth, dpi);
  view.progress_bar =
      CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, (client_width - progress_width) / 2,
                      y, progress_width, scaled(kProgressHeight, dpi), window, nullptr, instance, nullptr);
  y += scaled(kProgressHeight, dpi) + scaled(kProgressSpace, dpi) + scaled(kRowSpace, dpi);

  const int label_height = metrics.tmHeight + scaled(2, dpi);
  const std::wstring label_text = to_wide(countdown_label(kCountdownSeconds));
  view.label_control = CreateWindowExW(
      0, L"STATIC", label_text.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER, scaled(kLabelMargin, dpi), y,
      client_width - 2 * scaled(kLabelMargin, dpi), label_height, window, nullptr, instance, nullptr);
  y += label_height + scaled(kRowSpace, dpi) + scaled(kRowSpace, dpi);

  const int button_width = button_extent.cx + 2 * scaled(kButtonPaddingX, dpi);
  const int button_height = metrics.tmHeight + 2 * scaled(kButtonPaddingY, dpi);
  view.button = CreateWindowExW(
      0, L"BUTTON", button_text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
      (client_width - button_width) / 2, y, button_width, button_height, window,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCancelButtonId)), instance, nullptr);

  if (view.progress_bar == nullptr || view.label_control == nullptr || view.button == nullptr) {
    report_os_error("CreateWindowExW (countdown controls)", GetLastError());
    return false;
  }
  SendMessageW(view.progress_bar, PBM_SETRANGE32, 0, 100);
  SendMessageW(view.progress_bar, PBM_SETPOS, 0, 0);
  if (font != nullptr) {
    for (HWND control : {view.label_control, view.button})
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  return true;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = window_owner<CountdownWindow>(window, message, lparam);
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);

  switch (message) {
    case WM_CLOSE:
      // The caption's close button, Alt+F4 and a close request from another program: only Cancel closes.
      return 0;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_CLOSE) return 0;
      break;
    case WM_TIMER:
      if (wparam == kStartTimer) {
        KillTimer(window, kStartTimer);
        self->timer.start_countdown(self->view);
        return 0;
      }
      break;
    case kProgressChanged:
      SendMessageW(self->view->progress_bar, PBM_SETPOS,
                   static_cast<WPARAM>(std::lround(self->view->progress())), 0);
      return 0;
    case kLabelChanged:
      SetWindowTextW(self->view->label_control, to_wide(self->view->label()).c_str());
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == kCancelButtonId && HIWORD(wparam) == BN_CLICKED) {
        self->timer.cancel_shutdown(*self->view);
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      // The label on the window's own background.
      SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_DESTROY:
      // From here on no change of the countdown can reach this window.
      self->view->detach();
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool register_countdown_class() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The face colour of dialogs, as a small system window has.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  return register_class(wc, "countdown window");
}

// The outer size for a client area of 400 x 150 at `dpi`, its top-left corner at half the screen less half
// that client size.
bool place(HWND window, UINT dpi) {
  RECT rect{0, 0, scaled(kClientWidth, dpi), scaled(kClientHeight, dpi)};
  if (!AdjustWindowRectExForDpi(&rect, kStyle, FALSE, kExStyle, dpi)) {
    report_os_error("AdjustWindowRectExForDpi", GetLastError());
    return false;
  }
  // The primary screen in physical pixels, as this per-monitor aware program places windows.
  const int left = GetSystemMetrics(SM_CXSCREEN) / 2 - scaled(kClientWidth, dpi) / 2;
  const int top = GetSystemMetrics(SM_CYSCREEN) / 2 - scaled(kClientHeight, dpi) / 2;
  if (!SetWindowPos(window, HWND_TOPMOST, left, top, rect.right - rect.left, rect.bottom - rect.top,
                    SWP_NOACTIVATE)) {
    report_os_error("SetWindowPos (countdown window)", GetLastError());
    return false;
  }
  return true;
}

}  // namespace

bool run_shutdown_timer(ShutdownTimer& timer) {
  if (!register_countdown_class()) return false;
  CountdownWindow state{timer, std::make_shared<Win32CountdownView>()};
  const std::wstring title = to_wide(kCountdownTitle);
  HWND window =
      CreateWindowExW(kExStyle, kWindowClass, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                      kClientWidth, kClientHeight, nullptr, nullptr, GetModuleHandleW(nullptr), &state);
  if (window == nullptr) {
    report_os_error("CreateWindowExW (countdown window)", GetLastError());
    return false;
  }
  state.view->attach(window);
  const UINT dpi = GetDpiForWindow(window);
  // Declared after the window's state and before anything can fail, so it outlives every control that uses
  // it.
  MessageFont font(dpi);
  if (!place(window, dpi) || !create_controls(window, *state.view, font.get(), dpi) ||
      SetTimer(window, kStartTimer, static_cast<UINT>(kCountdownStartDelay * 1000), nullptr) == 0) {
    DestroyWindow(window);
    // The WM_QUIT that WM_DESTROY posted belongs to this failed window, not to the caller's loop.
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    return false;
  }
  ShowWindow(window, SW_SHOWNORMAL);
  // Space then presses Cancel, as a keyboard user expects of the window's only button.
  SetFocus(state.view->button);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    HWND current = state.view->window();
    // Tab, Space and Enter on the button as in a dialog.
    if (current != nullptr && IsDialogMessageW(current, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Only a failing GetMessageW leaves the loop with the window still there; it must not outlive `state`.
  if (HWND left_open = state.view->window(); left_open != nullptr) DestroyWindow(left_open);
  return true;
}

}  // namespace quillane::win32
