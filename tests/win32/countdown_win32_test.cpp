// The shutdown countdown window under Wine, driven from this process as another program (or a person)
// would meet it: countdown_probe.exe runs the module, each countdown second lasting the given milliseconds;
// shutdown runs the intercepting .bat that run_with_intercepts.py put first on the PATH.
#include <gtest/gtest.h>
#include <windows.h>
// The common controls follow windows.h.
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "win32_test_support.h"

namespace quillane {
namespace {

using testing::shared_read;
using win32::to_utf8;
using win32::to_wide;
using win32::UniqueHandle;

constexpr wchar_t kTitle[] = L"No Activity Detected";

bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string environment(const wchar_t* name) {
  wchar_t value[1024];
  DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n == 0 || n >= 1024 ? std::string() : to_utf8(std::wstring(value, n));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The command lines that the intercepting shutdown.bat and taskkill.bat logged since the program started.
std::vector<std::string> intercepted() { return lines_of(shared_read(environment(L"QUILLANE_COMMAND_LOG"))); }

// The log grows over the whole program; each test looks at what came after its start.
class CommandLog {
 public:
  CommandLog() : seen_(intercepted().size()) {}
  [[nodiscard]] std::vector<std::string> since_start() const {
    std::vector<std::string> all = intercepted();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())),
                                    all.end());
  }

 private:
  std::size_t seen_;
};

std::wstring own_folder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

// One run of countdown_probe.exe, its output in a file; ended at the end of the test if still running.
class Probe {
 public:
  Probe(int step_ms, int count) {
    wchar_t temp[MAX_PATH + 1];
    std::wstring folder(temp, GetTempPathW(MAX_PATH + 1, temp));
    output_ = folder + L"countdown-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++runs_) + L".log";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle out(CreateFileW(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out.get();
    si.hStdError = out.get();
    std::wstring exe = own_folder() + L"\\countdown_probe.exe";
    std::wstring command = L"\"" + exe + L"\" " + std::to_wstring(step_ms) + L" " + std::to_wstring(count);
    PROCESS_INFORMATION pi{};
    started_ =
        CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    if (started_) {
      process_.reset(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
  ~Probe() {
    if (process_.valid() && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), 5000);
    }
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] std::vector<std::string> lines() const { return lines_of(shared_read(to_utf8(output_))); }
  // The exit code once it ended within the time, else -1.
  [[nodiscard]] int wait_exit(int timeout_ms) const {
    if (WaitForSingleObject(process_.get(), timeout_ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return static_cast<int>(code);
  }

 private:
  static inline int runs_ = 0;
  std::wstring output_;
  UniqueHandle process_;
  bool started_ = false;
};

// The countdown window once it is shown, which it is only when its controls are complete.
HWND find_countdown(int timeout_ms = 10'000) {
  HWND found = nullptr;
  wait_for(
      [&] {
        found = FindWindowW(nullptr, kTitle);
        return found != nullptr && IsWindowVisible(found);
      },
      timeout_ms);
  return found;
}

std::wstring class_of(HWND window) {
  wchar_t name[64];
  int n = GetClassNameW(window, name, 64);
  return std::wstring(name, n > 0 ? n : 0);
}

std::string text_of(HWND window) {
  wchar_t text[256];
  LRESULT n = SendMessageW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  return to_utf8(std::wstring(text, static_cast<std::size_t>(n)));
}

struct Controls {
  HWND progress = nullptr;
  HWND label = nullptr;
  HWND button = nullptr;
};

Controls controls_of(HWND window) {
  Controls c;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        auto* c = reinterpret_cast<Controls*>(param);
        std::wstring name = class_of(child);
        if (name == PROGRESS_CLASSW) c->progress = child;
        if (_wcsicmp(name.c_str(), L"Static") == 0) c->label = child;
        if (_wcsicmp(name.c_str(), L"Button") == 0) c->button = child;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&c));
  return c;
}

// A child's rectangle in its parent's client coordinates.
RECT client_rect_of(HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The seconds the label shows ("Shutting down in: 42 seconds"), or -1.
int shown_seconds(HWND label) {
  int seconds = -1;
  std::sscanf(text_of(label).c_str(), "Shutting down in: %d seconds", &seconds);
  return seconds;
}

void click(HWND button) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
}

TEST(Win32Countdown, TheWindowItsControlsAndACountdownThatOnlyCancelEnds) {
  CommandLog commands;
  Probe probe(1000, 1);
  ASSERT_TRUE(probe.started());
  HWND window = find_countdown();
  ASSERT_NE(window, nullptr);

  // Title, size and place: a client area of 400 x 150, the outer corner at half the screen less 200 and 75.
  wchar_t title[64];
  GetWindowTextW(window, title, 64);
  EXPECT_STREQ(title, kTitle);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right - client.left, 400);
  EXPECT_EQ(client.bottom - client.top, 150);
  RECT outer;
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, GetSystemMetrics(SM_CXSCREEN) / 2 - 200);
  EXPECT_EQ(outer.top, GetSystemMetrics(SM_CYSCREEN) / 2 - 75);

  // Always on top, a tool window (no taskbar button), a caption with its close button, not resizable.
  LONG style = GetWindowLongW(window, GWL_STYLE);
  LONG ex_style = GetWindowLongW(window, GWL_EXSTYLE);
  EXPECT_TRUE(ex_style & WS_EX_TOPMOST);
  EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(ex_style & WS_EX_APPWINDOW);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX));
  EXPECT_TRUE(IsWindowVisible(window));

  // From the top, each centred: a progress bar 300 long with 20 above it, the label, the button.
  Controls c = controls_of(window);
  ASSERT_NE(c.progress, nullptr);
  ASSERT_NE(c.label, nullptr);
  ASSERT_NE(c.button, nullptr);
  RECT p = client_rect_of(c.progress), l = client_rect_of(c.label), b = client_rect_of(c.button);
  EXPECT_EQ(p.right - p.left, 300);
  EXPECT_EQ(p.top, 20);
  for (const RECT& r : {p, l, b}) {
    EXPECT_NEAR((r.left + r.right) / 2.0, 200.0, 1.0);
    EXPECT_LE(r.bottom, 150);
  }
  EXPECT_GE(l.top, p.bottom + 20 + 10);
  EXPECT_GE(b.top, l.bottom + 10 + 10);
  EXPECT_EQ(SendMessageW(c.progress, PBM_GETRANGE, FALSE, 0), 100);
  EXPECT_EQ(text_of(c.button), "Cancel Shutdown");

  // The countdown runs: 100 at its first step, the label counting down a second at a time.
  ASSERT_TRUE(wait_for([&] { return shown_seconds(c.label) == 59; }, 5000)) << text_of(c.label);
  EXPECT_EQ(SendMessageW(c.progress, PBM_GETPOS, 0, 0), 98);

  // Close requests from the system change nothing: the window stays, the countdown goes on.
  SendMessageW(window, WM_CLOSE, 0, 0);
  SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_for([&] { return shown_seconds(c.label) == 57; }, 5000)) << text_of(c.label);
  EXPECT_TRUE(IsWindow(window));

  // Cancel closes it; the worker ends at its next step without the command.
  click(c.button);
  EXPECT_TRUE(wait_for([&] { return !IsWindow(window); }, 3000));
  ASSERT_EQ(probe.wait_exit(15'000), 0);
  std::vector<std::string> lines = probe.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("countdown 1: opened=1 showing=0 ", 0), 0u) << lines[1];
  EXPECT_EQ(commands.since_start(), std::vector<std::string>{});
}

TEST(Win32Countdown, AtTheEndTheShutdownRunsAndTheWindowStaysUntilCancel) {
  CommandLog commands;
  Probe probe(40, 1);
  ASSERT_TRUE(probe.started());
  HWND window = find_countdown();
  ASSERT_NE(window, nullptr);
  Controls c = controls_of(window);
  ASSERT_NE(c.button, nullptr);
  // 61 steps of 40 ms, then the command interpreter.
  ASSERT_TRUE(wait_for([&] { return !commands.since_start().empty(); }, 20'000));
  EXPECT_EQ(commands.since_start(), std::vector<std::string>{"shutdown /s /t 1"});
  EXPECT_EQ(text_of(c.label), "Shutting down in: 0 seconds");
  EXPECT_EQ(SendMessageW(c.progress, PBM_GETPOS, 0, 0), 0);
  EXPECT_TRUE(IsWindow(window));

  click(c.button);
  EXPECT_TRUE(wait_for([&] { return !IsWindow(window); }, 3000));
  ASSERT_EQ(probe.wait_exit(15'000), 0);
  EXPECT_EQ(commands.since_start(), std::vector<std::string>{"shutdown /s /t 1"});
}

// Threads, GDI and USER objects after each of several countdowns, each cancelled while it runs.
TEST(Win32Countdown, CountdownAfterCountdownLeavesNothingBehind) {
  constexpr int kCountdowns = 4;
  CommandLog commands;
  Probe probe(40, kCountdowns);
  ASSERT_TRUE(probe.started());
  for (int i = 0; i < kCountdowns; ++i) {
    HWND window = find_countdown();
    ASSERT_NE(window, nullptr) << "countdown " << i + 1;
    Controls c = controls_of(window);
    ASSERT_NE(c.button, nullptr);
    ASSERT_TRUE(wait_for([&] { return shown_seconds(c.label) >= 0 && shown_seconds(c.label) <= 50; }, 5000));
    click(c.button);
    ASSERT_TRUE(wait_for([&] { return !IsWindow(window); }, 3000));
  }
  ASSERT_EQ(probe.wait_exit(15'000), 0);
  EXPECT_EQ(commands.since_start(), std::vector<std::string>{});

  std::vector<std::string> lines = probe.lines();
  for (const std::string& line : lines) std::printf("probe: %s\n", line.c_str());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCountdowns + 1));
  struct Holdings {
    int threads = 0;
    unsigned long long handle = 0;
    unsigned long gdi = 0, user = 0;
  };
  Holdings ready;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "ready threads=%d handle=%llu gdi=%lu user=%lu", &ready.threads,
                        &ready.handle, &ready.gdi, &ready.user),
            4)
      << lines[0];
  ASSERT_GT(ready.threads, 0);
  Holdings first;
  for (int i = 1; i <= kCountdowns; ++i) {
    int n = 0, opened = 0, showing = 1;
    Holdings now;
    ASSERT_EQ(std::sscanf(lines[i].c_str(),
                          "countdown %d: opened=%d showing=%d threads=%d handle=%llu gdi=%lu user=%lu", &n,
                          &opened, &showing, &now.threads, &now.handle, &now.gdi, &now.user),
              7)
        << lines[i];
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(showing, 0);
    // Every countdown worker has ended.
    EXPECT_LE(now.threads, ready.threads) << lines[i];
    if (i == 1) {
      // The first window loads the common controls and registers the window class, once for the process.
      first = now;
    } else {
      EXPECT_LE(now.handle, first.handle) << lines[i];
      EXPECT_EQ(now.gdi, first.gdi) << lines[i];
      EXPECT_EQ(now.user, first.user) << lines[i];
    }
  }
}

}  // namespace
}  // namespace quillane
