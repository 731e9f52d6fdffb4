// The real low-level hooks and SendInput: what the injectors send reaches the program's own hooks, and a
// recorded macro played back types and clicks into a window of this program.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "macro/macros.h"
#include "platform/input.h"
#include "utils/record_file_management.h"
#include "win32_platform.h"
#include "win32_test_support.h"

namespace quillane::win32 {
namespace {

constexpr RECT kWindow{200, 150, 600, 350};
constexpr int kEditHeight = 40;

void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Pumps this thread's messages until `done` holds or 10 s have passed.
bool pump_until(const std::function<bool()>& done) { return quillane::testing::pump_until(done, pump); }

// A top-level window with an edit field at its top; the rest counts the left clicks it gets.
class TypingTarget {
 public:
  TypingTarget() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"QuillaneTypingTarget";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"typing target", WS_POPUP | WS_VISIBLE,
                              kWindow.left, kWindow.top, kWindow.right - kWindow.left,
                              kWindow.bottom - kWindow.top, nullptr, nullptr, wc.hInstance, this);
    edit_ =
        CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 0, 0,
                        kWindow.right - kWindow.left, kEditHeight, window_, nullptr, wc.hInstance, nullptr);
    SetForegroundWindow(window_);
    SetFocus(edit_);
    pump();
  }
  ~TypingTarget() {
    DestroyWindow(window_);
    UnregisterClassW(L"QuillaneTypingTarget", GetModuleHandleW(nullptr));
  }
  TypingTarget(const TypingTarget&) = delete;
  TypingTarget& operator=(const TypingTarget&) = delete;

  std::wstring text() const {
    wchar_t buffer[256] = {};
    GetWindowTextW(edit_, buffer, 256);
    return buffer;
  }
  void clear() {
    SetWindowTextW(edit_, L"");
    clicks = 0;
  }
  // A point of the click area, in screen pixels.
  static POINT click_point() { return POINT{kWindow.left + 100, kWindow.top + 120}; }
  static POINT edit_point() { return POINT{kWindow.left + 50, kWindow.top + kEditHeight / 2}; }

  int clicks = 0;

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE)
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    auto* self = reinterpret_cast<TypingTarget*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_LBUTTONDOWN && self != nullptr) ++self->clicks;
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HWND window_ = nullptr;
  HWND edit_ = nullptr;
};

TEST(Win32Input, InjectedInputReachesTheHooksOfThisProgram) {
  auto input = Input::Create();
  std::mutex mutex;
  std::vector<KeyEvent> keys;
  std::vector<MouseEvent> mice;
  auto keyboard = input->start_keyboard_hook([&](const KeyEvent& key) {
    std::lock_guard lock(mutex);
    keys.push_back(key);
  });
  auto mouse = input->start_mouse_hook([&](const MouseEvent& event) {
    std::lock_guard lock(mutex);
    mice.push_back(event);
  });
  ASSERT_TRUE(keyboard && mouse);
  auto key_injector = input->create_key_injector();
  auto mouse_injector = input->create_mouse_injector();

  EXPECT_EQ(key_injector->press(InjectedKey{VK_F3, false, 0}), Injection::sent);
  EXPECT_EQ(key_injector->release(InjectedKey{VK_F3, false, 0}), Injection::sent);
  EXPECT_EQ(key_injector->press(InjectedKey{0, false, U'\u00E9'}), Injection::sent);
  EXPECT_EQ(key_injector->release(InjectedKey{0, false, U'\u00E9'}), Injection::sent);
  EXPECT_EQ(key_injector->press(InjectedKey{'D', false, 0}), Injection::sent);
  EXPECT_EQ(key_injector->release(InjectedKey{'D', false, 0}), Injection::sent);
  EXPECT_EQ(mouse_injector->move(123, 234), Injection::sent);
  EXPECT_EQ(mouse_injector->button(MouseButton::middle, true), Injection::sent);
  EXPECT_EQ(mouse_injector->button(MouseButton::middle, false), Injection::sent);
  EXPECT_EQ(mouse_injector->scroll(0, -2), Injection::sent);
  EXPECT_EQ(mouse_injector->scroll(1, 0), Injection::sent);
  pump_until([&] {
    std::lock_guard lock(mutex);
    return keys.size() >= 6 && mice.size() >= 5;
  });

  std::lock_guard lock(mutex);
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0].vk, VK_F3);
  EXPECT_TRUE(keys[0].pressed);
  EXPECT_FALSE(keys[1].pressed);
  EXPECT_EQ(keys[2].vk, VK_PACKET);
  EXPECT_EQ(keys[2].character, "\xC3\xA9");
  EXPECT_TRUE(keys[2].pressed);
  EXPECT_FALSE(keys[3].pressed);
  EXPECT_EQ(keys[4].vk, 'D');
  EXPECT_EQ(keys[4].character, "d");
  ASSERT_EQ(mice.size(), 5u);
  EXPECT_EQ(mice[0].kind, MouseEvent::Kind::move);
  EXPECT_EQ(mice[0].x, 123);
  EXPECT_EQ(mice[0].y, 234);
  EXPECT_EQ(mice[1].kind, MouseEvent::Kind::button);
  EXPECT_EQ(mice[1].button, MouseButton::middle);
  EXPECT_TRUE(mice[1].pressed);
  EXPECT_FALSE(mice[2].pressed);
  EXPECT_EQ(mice[3].kind, MouseEvent::Kind::wheel);
  EXPECT_EQ(mice[3].dy, -2);
  EXPECT_EQ(mice[4].dx, 1);
}

// A wheel movement larger than one wheel message can carry turns as far as one can, the same way: neither
// wrapped round to the other direction nor overflowing (past 17,895,697 steps the delta no longer fits an
// int).
TEST(Win32Input, AHugeWheelMovementTurnsAsFarAsOneMessageCarriesTheSameWay) {
  auto input = Input::Create();
  std::mutex mutex;
  std::vector<MouseEvent> wheels;
  auto mouse = input->start_mouse_hook([&](const MouseEvent& event) {
    std::lock_guard lock(mutex);
    if (event.kind == MouseEvent::Kind::wheel) wheels.push_back(event);
  });
  ASSERT_TRUE(mouse);
  auto injector = input->create_mouse_injector();
  EXPECT_EQ(injector->scroll(0, 274), Injection::sent);
  EXPECT_EQ(injector->scroll(0, 17'895'698), Injection::sent);
  EXPECT_EQ(injector->scroll(-2'000'000'000, 0), Injection::sent);
  pump_until([&] {
    std::lock_guard lock(mutex);
    return wheels.size() >= 3;
  });
  std::lock_guard lock(mutex);
  ASSERT_EQ(wheels.size(), 3u);
  EXPECT_EQ(wheels[0].dy, 273);
  EXPECT_EQ(wheels[1].dy, 273);
  EXPECT_EQ(wheels[2].dx, -273);
}

// The keyboard hook forms the character of every key on the PC while the user types: it must leave the
// keyboard state as it found it, so that Caps Lock still types capitals in the user's window (and turns off
// again), and it stores the characters as they were typed.
TEST(Win32Input, CapsLockStillTypesCapitalsWhileTheHookRuns) {
  TypingTarget target;
  auto input = Input::Create();
  std::mutex mutex;
  std::vector<std::string> typed;
  auto hook = input->start_keyboard_hook([&](const KeyEvent& key) {
    std::lock_guard lock(mutex);
    if (key.pressed && !key.character.empty()) typed.push_back(key.character);
  });
  ASSERT_TRUE(hook);
  auto keys = input->create_key_injector();
  auto tap = [&](int vk) {
    EXPECT_EQ(keys->press(InjectedKey{vk, false, 0}), Injection::sent);
    EXPECT_EQ(keys->release(InjectedKey{vk, false, 0}), Injection::sent);
  };
  tap(VK_CAPITAL);
  tap('A');
  tap('B');
  tap(VK_CAPITAL);
  tap('A');
  pump_until([&] { return target.text().size() >= 3; });
  EXPECT_EQ(target.text(), L"ABa");
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(typed, (std::vector<std::string>{"A", "B", "a"}));
}

class Win32MacroTest : public ::testing::Test {
 protected:
  Win32MacroTest() {
    std::filesystem::create_directories(dir_);
    gv.macros_dir.set(dir_.string());
    gv.currentmacro.set(macro_file_path(gv, "typing"));
  }
  ~Win32MacroTest() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() / "quillane-macro-test";
  testing::Win32Platform system;
  GlobalVars gv{system.clock->now()};
};

// What the user does is injected here as the real input would arrive: keys by virtual-key code (Shift for
// the capital, Ctrl+A as Ctrl and "a"), clicks at screen positions.
TEST_F(Win32MacroTest, ARecordedMacroPlaysBackIntoAWindow) {
  TypingTarget target;
  MacroApplication recorder(gv, system.platform);
  auto keys = system.input->create_key_injector();
  auto mouse = system.input->create_mouse_injector();
  auto tap = [&](int vk) {
    EXPECT_EQ(keys->press(InjectedKey{vk, false, 0}), Injection::sent);
    EXPECT_EQ(keys->release(InjectedKey{vk, false, 0}), Injection::sent);
  };
  auto click = [&](POINT at) {
    EXPECT_EQ(mouse->move(at.x, at.y), Injection::sent);
    EXPECT_EQ(mouse->button(MouseButton::left, true), Injection::sent);
    EXPECT_EQ(mouse->button(MouseButton::left, false), Injection::sent);
  };

  recorder.macro_instance().start_record();
  click(TypingTarget::click_point());
  click(TypingTarget::edit_point());
  EXPECT_EQ(keys->press(InjectedKey{VK_LSHIFT, false, 0}), Injection::sent);
  tap('H');
  EXPECT_EQ(keys->release(InjectedKey{VK_LSHIFT, false, 0}), Injection::sent);
  tap('I');
  tap(VK_SPACE);
  tap(VK_NUMPAD7);
  pump_until([&] { return target.text().size() >= 3; });
  recorder.macro_instance().stop_record();
  recorder.save_macro();
  EXPECT_EQ(target.clicks, 1);

  // The file as written: the key texts of the recording, the click at its place.
  auto text = system.files->read_file(gv.currentmacro.get());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, dump_macro_file(gv.macro_events.get()));
  Json events = gv.macro_events.get()["events"];
  std::vector<std::string> key_texts;
  int left_clicks = 0;
  for (const Json& event : events) {
    if (event["type"] == "keyboardEvent" && event["pressed"] == true) key_texts.push_back(event["key"]);
    if (event["type"] == "leftClickEvent" && event["pressed"] == true) {
      ++left_clicks;
      if (left_clicks == 1) {
        EXPECT_EQ(event["x"], TypingTarget::click_point().x);
        EXPECT_EQ(event["y"], TypingTarget::click_point().y);
      }
    }
  }
  EXPECT_EQ(key_texts, (std::vector<std::string>{"Key.shift", "H", "i", "Key.space", "<103>"}));
  EXPECT_EQ(left_clicks, 2);

  // Played back by another controller, from the file.
  target.clear();
  gv.macro_events.set(Json{{"events", Json::array()}});
  MacroApplication player(gv, system.platform);
  player.start_playback();
  ASSERT_TRUE(pump_until([&] { return !player.playing(); }));
  player.macro_instance().join_workers();
  pump_until([&] { return target.text() == L"Hi 7"; });
  EXPECT_EQ(target.text(), L"Hi 7");
  EXPECT_EQ(target.clicks, 1);
  POINT at{};
  GetCursorPos(&at);
  EXPECT_EQ(at.x, TypingTarget::edit_point().x);
  EXPECT_EQ(at.y, TypingTarget::edit_point().y);
}

}  // namespace
}  // namespace quillane::win32
