// The message windows on the Xvfb display that scripts/test runs the Wine tests on: their places and styles
// as another process sees them, the close requests, and what the HTML view paints.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include "html/html_view_win32.h"
#include "html/layout.h"
#include "platform/message_window.h"
#include "platform/screen.h"
#include "platform/win32/wide.h"
#include "platform/win32/window_class.h"
#include "shared/diag.h"

namespace quillane::win32 {
namespace {

using namespace std::chrono_literals;

// Polls for up to 5 s; the window appears (or goes) a little after its thread acts.
template <typename Predicate>
bool eventually(Predicate p, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return p();
}

HWND find(const std::wstring& title) { return FindWindowW(nullptr, title.c_str()); }

// The probe program beside this one, opening the given windows in a process of its own.
class Probe {
 public:
  explicit Probe(const std::wstring& arguments) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    path = path.substr(0, path.find_last_of(L'\\') + 1) + L"message_window_probe.exe";
    std::wstring command = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    started_ = CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                              &pi_) != 0;
  }
  ~Probe() {
    if (!started_) return;
    TerminateProcess(pi_.hProcess, 0);
    WaitForSingleObject(pi_.hProcess, 5000);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  bool started() const { return started_; }
  bool ended_within(DWORD ms) const { return WaitForSingleObject(pi_.hProcess, ms) == WAIT_OBJECT_0; }

 private:
  bool started_ = false;
  PROCESS_INFORMATION pi_{};
};

TEST(Win32MessageWindow, PlacedSizedAndStyledAsTheMarkersSay) {
  const int sw = GetSystemMetrics(SM_CXSCREEN);
  const int sh = GetSystemMetrics(SM_CYSCREEN);
  Probe probe(
      LR"("Framed" "<p>hello</p>" "No close" "<NoClose>bye" "Full" "<FullScreen>x" "Both" "<fullscreen><NOCLOSE>")");
  ASSERT_TRUE(probe.started());
  struct Case {
    const wchar_t* title;
    bool framed;
    RECT client;  // on the screen
  };
  const int w = static_cast<int>(sw * 0.4), h = static_cast<int>(sh * 0.25);
  const int left = static_cast<int>((sw - sw * 0.4) / 2), top = static_cast<int>((sh - sh * 0.25) / 2);
  const Case cases[] = {
      {L"Framed", true, {0, 0, w, h}},
      {L"No close", false, {left, top, left + w, top + h}},
      {L"Full", false, {0, 0, sw, sh}},
      {L"Both", false, {0, 0, sw, sh}},
  };
  for (const Case& c : cases) {
    HWND window = nullptr;
    ASSERT_TRUE(eventually([&] { return (window = find(c.title)) != nullptr && IsWindowVisible(window); }))
        << to_utf8(c.title);
    LONG style = GetWindowLongW(window, GWL_STYLE);
    LONG ex_style = GetWindowLongW(window, GWL_EXSTYLE);
    EXPECT_TRUE(ex_style & WS_EX_TOPMOST) << to_utf8(c.title);
    EXPECT_EQ((style & WS_CAPTION) == WS_CAPTION, c.framed) << to_utf8(c.title);
    EXPECT_EQ((style & WS_SYSMENU) != 0, c.framed) << to_utf8(c.title);
    EXPECT_EQ((style & WS_THICKFRAME) != 0, c.framed) << to_utf8(c.title);
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    RECT outer{};
    GetWindowRect(window, &outer);
    if (c.framed) {
      // The inner size is exact; the outer corner sits where the uncut inner size centres it.
      EXPECT_EQ(client.right, w);
      EXPECT_EQ(client.bottom, h);
      EXPECT_EQ(outer.left, left);
      EXPECT_EQ(outer.top, top);
      EXPECT_GT(origin.y, outer.top) << "the title bar is above the inner area";
    } else {
      EXPECT_EQ(origin.x, c.client.left) << to_utf8(c.title);
      EXPECT_EQ(origin.y, c.client.top) << to_utf8(c.title);
      EXPECT_EQ(client.right, c.client.right - c.client.left) << to_utf8(c.title);
      EXPECT_EQ(client.bottom, c.client.bottom - c.client.top) << to_utf8(c.title);
      EXPECT_EQ(outer.left, origin.x) << "no frame";
      EXPECT_EQ(outer.top, origin.y) << "no frame";
    }
  }
  // Only the framed window closes from outside; the others ignore the system's close.
  for (const wchar_t* title : {L"No close", L"Full", L"Both", L"Framed"})
    PostMessageW(find(title), WM_CLOSE, 0, 0);
  EXPECT_TRUE(eventually([] { return find(L"Framed") == nullptr; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(find(L"No close"), nullptr);
  EXPECT_NE(find(L"Full"), nullptr);
  EXPECT_NE(find(L"Both"), nullptr);
}

// A request made as the window opens is taken by its first check, 2 s later and not before; the request
// flag shows the moment, as Wine takes the window itself off the screen up to 2 s later still. The window
// is open once it is shown: it is on the screen (hidden) before its view is made, and a request from before
// it is open is dropped.
TEST(Win32MessageWindow, TheFirstCloseCheckComesTwoSecondsAfterOpening) {
  auto windows = MessageWindows::Create();
  std::atomic<bool> closemessage{false};
  std::atomic<bool> ended{false};
  std::thread t([&] {
    windows->show_notification("First check", "<noclose>x", closemessage);
    ended = true;
  });
  ASSERT_TRUE(eventually([] {
    HWND window = find(L"First check");
    return window && IsWindowVisible(window);
  }));
  auto opened = std::chrono::steady_clock::now();
  closemessage = true;
  std::this_thread::sleep_until(opened + 1500ms);
  EXPECT_TRUE(closemessage) << "taken before the first check was due";
  EXPECT_TRUE(eventually([&] { return !closemessage; }, 5000ms)) << "not taken within 5 s of opening";
  // Whatever happened above, the window closes and its thread ends before the test does.
  EXPECT_TRUE(eventually(
      [&] {
        if (!ended) closemessage = true;
        return ended.load();
      },
      15000ms));
  t.join();
}

TEST(Win32MessageWindow, OneCloseRequestClosesOneWindowAndTheCloseButtonEndsOnlyItsThread) {
  auto windows = MessageWindows::Create();
  std::atomic<bool> closemessage{true};  // left from before: dropped when a window opens
  std::atomic<int> ended{0};
  auto open = [&](const char* title) {
    return std::thread([&, title] {
      windows->show_notification(title, "<noclose>body", closemessage);
      ++ended;
    });
  };
  std::thread first = open("Close one");
  std::thread second = open("Close two");
  ASSERT_TRUE(eventually([] { return find(L"Close one") && find(L"Close two"); }));
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(find(L"Close one") && find(L"Close two")) << "the stale request closed a window";

  closemessage = true;
  // Without a window manager, Wine waits up to 2 s for the X server to take a window away.
  ASSERT_TRUE(eventually([&] { return ended == 1; }, 8000ms));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(closemessage);
  EXPECT_EQ((find(L"Close one") != nullptr) + (find(L"Close two") != nullptr), 1);
  closemessage = true;
  ASSERT_TRUE(eventually([&] { return ended == 2; }, 8000ms));
  first.join();
  second.join();

  std::thread framed = std::thread([&] {
    windows->show_notification("Framed close", "<b>x</b>", closemessage);
    ++ended;
  });
  HWND window = nullptr;
  ASSERT_TRUE(eventually([&] { return (window = find(L"Framed close")) != nullptr; }));
  PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(eventually([&] { return ended == 3; }));
  framed.join();
}

// B G R X of the pixel at screen point (x, y).
std::uint32_t pixel(const Frame& f, int x, int y) {
  const std::uint8_t* p = &f.bgrx[(static_cast<std::size_t>(y) * f.width + x) * 4];
  return RGB(p[2], p[1], p[0]);
}

TEST(Win32MessageWindow, PaintsStyledHtml) {
  const std::string body =
      "<noclose><body style='background-color:#00c000'>"
      "<h1 style='color:#ff0000;background-color:#0000ff'>HEADING</h1><p>plain <b>text</b> that goes on</p>";
  auto windows = MessageWindows::Create();
  std::atomic<bool> closemessage{false};
  std::thread t([&] { windows->show_notification("Painted", body, closemessage); });
  HWND window = nullptr;
  ASSERT_TRUE(eventually([&] { return (window = find(L"Painted")) != nullptr && IsWindowVisible(window); }));
  HWND view = GetWindow(GetWindow(window, GW_CHILD), GW_CHILD);
  ASSERT_NE(view, nullptr);
  RECT client{};
  GetClientRect(view, &client);
  POINT origin{0, 0};
  ClientToScreen(view, &origin);
  // Where the heading went, from the same layout over the same fonts.
  GdiFonts fonts(GetDpiForWindow(view));
  html::PageLayout page = html::layout_html(body, client.right, fonts, layout_scale(GetDpiForWindow(view)));
  ASSERT_FALSE(page.boxes.empty());
  ASSERT_FALSE(page.runs.empty());
  const html::Box& heading = page.boxes[0];
  const html::TextRun& text = page.runs[0];

  auto screen = Screen::Create();
  auto area = screen->virtual_screen();
  ASSERT_TRUE(area);
  Frame frame;
  bool painted = eventually([&] {
    if (screen->capture(*area, area->size, frame, PointerDrawing::left_out) != CaptureResult::captured)
      return false;
    return pixel(frame, origin.x + client.right - 3, origin.y + client.bottom - 3) == RGB(0, 0xC0, 0);
  });
  EXPECT_TRUE(painted) << "the body's background fills the window";
  EXPECT_EQ(pixel(frame, origin.x + 2, origin.y + 2), RGB(0, 0xC0, 0));
  EXPECT_EQ(pixel(frame, origin.x + heading.x + 1, origin.y + heading.y + 1), RGB(0, 0, 0xFF));
  EXPECT_EQ(pixel(frame, origin.x + heading.x + heading.width - 2, origin.y + heading.y + heading.height - 2),
            RGB(0, 0, 0xFF));
  int red = 0;
  for (int y = text.y; y < text.y + text.height; ++y) {
    for (int x = text.x; x < text.x + text.width; ++x)
      red += pixel(frame, origin.x + x, origin.y + y) == RGB(0xFF, 0, 0);
  }
  EXPECT_GT(red, text.width) << "the heading's letters are red";
  EXPECT_EQ(text.text, "HEADING");
  closemessage = true;
  t.join();
}

// More fonts on screen than the cache holds: every repaint empties it, and each time every font it held is
// deleted (none is still selected into the DC), so the GDI objects a message costs stay bounded.
TEST(Win32HtmlView, TheFontCacheDeletesTheFontsItDropsWhilePainting) {
  std::string html;
  for (int size = 8; size < 8 + 60; ++size) {
    html += "<span style='font-size:" + std::to_string(size) + "px'>" + std::to_string(size) + "</span> ";
  }
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(GetDC(nullptr), 600, 400);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  HGDIOBJ original_font = GetCurrentObject(dc, OBJ_FONT);
  {
    GdiFonts fonts(96);
    html::PageLayout page = html::layout_html(html, 600, fonts);
    RECT client{0, 0, 600, 400};
    for (int round = 0; round < 3; ++round) paint_layout(dc, page, 0, client, fonts);
    EXPECT_GT(fonts.fonts_made(), 2 * GdiFonts::kMaxFonts);
    EXPECT_LE(fonts.fonts_held(), GdiFonts::kMaxFonts);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), original_font);
  }
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// A notch of the wheel moves the lines Windows is set to, or, set to "one screen at a time"
// (WHEEL_PAGESCROLL), a page, the way the wheel turned: down for a turn towards the user.
TEST(Win32HtmlView, TheWheelScrollsItsLinesOrAPageAtATime) {
  UINT saved = 3;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &saved, 0));
  HWND parent = CreateWindowExW(0, L"STATIC", L"wheel host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(parent, nullptr);
  std::string html;
  for (int line = 0; line < 200; ++line) html += "<p>line " + std::to_string(line) + "</p>";
  HWND view = create_html_view(parent, html, RECT{0, 0, 400, 300});
  ASSERT_NE(view, nullptr);
  RECT client{};
  GetClientRect(view, &client);
  auto position = [&] {
    SCROLLINFO info{sizeof(info), SIF_POS, 0, 0, 0, 0, 0};
    GetScrollInfo(view, SB_VERT, &info);
    return info.nPos;
  };
  auto turn = [&](UINT lines, int notches) {
    SendMessageW(view, WM_VSCROLL, SB_TOP, 0);
    SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, lines, nullptr, 0);
    SendMessageW(view, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA * notches)), 0);
    return position();
  };
  const int one_line = turn(1, 1);
  EXPECT_GT(one_line, 0);
  EXPECT_EQ(turn(3, 1), 3 * one_line);
  EXPECT_EQ(turn(WHEEL_PAGESCROLL, 1), client.bottom);
  EXPECT_EQ(turn(WHEEL_PAGESCROLL, 2), 2 * client.bottom);
  // Away from the user at the top: nothing to scroll.
  EXPECT_EQ(turn(WHEEL_PAGESCROLL, -1), 0);
  SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, saved, nullptr, 0);
  DestroyWindow(parent);
}

// A class whose registration failed is tried again at the next window, and reported each time.
TEST(Win32WindowClass, AFailedRegistrationIsReportedAtEveryCallAndTriedAgain) {
  std::ostringstream lines;
  std::ostream* previous = set_diag_output(&lines);
  WNDCLASSEXW bad{};  // no size: refused
  bad.lpszClassName = L"QuillaneWindowClassTest";
  EXPECT_FALSE(register_class(bad, "test class"));
  EXPECT_FALSE(register_class(bad, "test class"));
  WNDCLASSEXW good{};
  good.cbSize = sizeof(good);
  good.lpfnWndProc = DefWindowProcW;
  good.hInstance = GetModuleHandleW(nullptr);
  good.lpszClassName = L"QuillaneWindowClassTest";
  EXPECT_TRUE(register_class(good, "test class"));
  EXPECT_TRUE(register_class(good, "test class"));  // registered already: no failure
  set_diag_output(previous);
  std::string text = lines.str();
  std::size_t count = 0;
  for (std::size_t p = text.find("RegisterClassExW (test class)"); p != std::string::npos;
       p = text.find("RegisterClassExW (test class)", p + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << text;
}

}  // namespace
}  // namespace quillane::win32
