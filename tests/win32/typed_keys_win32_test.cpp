// Played keys as a program reads them: a window of our own with a Ctrl+C accelerator logs every WM_KEYDOWN
// (virtual-key and scan code), every WM_CHAR and every accelerator command, while a macro plays into it
// through the product's player and the real SendInput. A program on its own, so that it can also be run by
// hand on a Windows PC.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/diag_capture.h"
#include "macro/macros.h"
#include "platform/input.h"
#include "utils/keys.h"
#include "utils/record_file_management.h"
#include "win32_platform.h"
#include "win32_test_support.h"

namespace quillane::win32 {
namespace {

constexpr WORD kCopyCommand = 40001;

// What the window saw, in order.
struct Seen {
  enum class Kind { keydown, character, accelerator };
  Kind kind;
  int vk = 0;  // keydown
  int scan = 0;
  wchar_t character = 0;
};

class KeyLogWindow {
 public:
  KeyLogWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"QuillaneKeyLog";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"key log", WS_POPUP | WS_VISIBLE, 100, 100,
                              300, 200, nullptr, nullptr, wc.hInstance, this);
    ACCEL copy{FCONTROL | FVIRTKEY, 'C', kCopyCommand};
    accelerators_ = CreateAcceleratorTableW(&copy, 1);
    SetForegroundWindow(window_);
    SetFocus(window_);
    pump();
  }
  ~KeyLogWindow() {
    DestroyAcceleratorTable(accelerators_);
    DestroyWindow(window_);
    UnregisterClassW(L"QuillaneKeyLog", GetModuleHandleW(nullptr));
  }
  KeyLogWindow(const KeyLogWindow&) = delete;
  KeyLogWindow& operator=(const KeyLogWindow&) = delete;

  // The loop of an ordinary program: the accelerator first, then the characters of the keys.
  void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (TranslateAcceleratorW(window_, accelerators_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Pumps until `done` holds or 10 s have passed.
  bool pump_until(const std::function<bool()>& done) {
    return quillane::testing::pump_until(done, [this] { pump(); });
  }

  std::wstring characters() const {
    std::wstring text;
    for (const Seen& seen : log)
      if (seen.kind == Seen::Kind::character) text += seen.character;
    return text;
  }
  std::vector<int> keydowns() const {
    std::vector<int> codes;
    for (const Seen& seen : log)
      if (seen.kind == Seen::Kind::keydown) codes.push_back(seen.vk);
    return codes;
  }
  int accelerators() const {
    int count = 0;
    for (const Seen& seen : log) count += seen.kind == Seen::Kind::accelerator ? 1 : 0;
    return count;
  }

  std::vector<Seen> log;

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE)
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    auto* self = reinterpret_cast<KeyLogWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      switch (message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
          self->log.push_back(
              {Seen::Kind::keydown, static_cast<int>(wparam), static_cast<int>((lparam >> 16) & 0xFF)});
          break;
        case WM_CHAR:
          self->log.push_back({Seen::Kind::character, 0, 0, static_cast<wchar_t>(wparam)});
          break;
        case WM_COMMAND:
          // 1 in the high word: from an accelerator.
          if (HIWORD(wparam) == 1 && LOWORD(wparam) == kCopyCommand)
            self->log.push_back({Seen::Kind::accelerator});
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HWND window_ = nullptr;
  HACCEL accelerators_ = nullptr;
};

bool any_modifier_down() {
  for (int vk :
       {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU})
    if ((GetAsyncKeyState(vk) & 0x8000) != 0) return true;
  return false;
}

Json key(const char* text, bool pressed) {
  return {{"type", "keyboardEvent"}, {"key", text}, {"timestamp", 0.01}, {"pressed", pressed}};
}

class TypedKeysTest : public ::testing::Test {
 protected:
  TypedKeysTest() {
    std::filesystem::create_directories(dir_);
    gv.macros_dir.set(dir_.string());
    gv.currentmacro.set(macro_file_path(gv, "keys"));
  }
  ~TypedKeysTest() override { std::filesystem::remove_all(dir_); }

  // Plays `events` from a macro file into the window and waits until `done` holds.
  void play(const Json& events, KeyLogWindow& window, const std::function<bool()>& done) {
    ASSERT_TRUE(system.files->write_file(gv.currentmacro.get(), dump_macro_file(Json{{"events", events}})));
    MacroApplication player(gv, system.platform);
    player.start_playback();
    ASSERT_TRUE(window.pump_until([&] { return !player.playing(); }));
    player.macro_instance().join_workers();
    EXPECT_TRUE(window.pump_until(done));
  }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() / "quillane-typed-keys-test";
  testing::Win32Platform system;
  GlobalVars gv{system.clock->now()};
};

TEST_F(TypedKeysTest, CharactersArriveAsTheKeysThatTypeThem) {
  KeyLogWindow window;
  testing::DiagCapture diags;
  const Json events = Json::array({
      key("Key.ctrl_l", true), key("c", true), key("c", false), key("Key.ctrl_l", false), key("w", true),
      key("w", false), key("!", true), key("!", false), key("\xE2\x82\xAC", true),
      key("\xE2\x82\xAC", false),  // the euro sign: no key of a US layout
  });
  play(events, window, [&] { return window.characters().size() >= 3; });

  EXPECT_EQ(window.accelerators(), 1) << "Ctrl+C fires the shortcut";
  EXPECT_EQ(window.characters(), L"w!\u20AC");
  bool w_seen = false;
  for (const Seen& seen : window.log) {
    if (seen.kind != Seen::Kind::keydown || seen.vk != 'W') continue;
    w_seen = true;
    EXPECT_EQ(seen.scan, static_cast<int>(MapVirtualKeyW('W', MAPVK_VK_TO_VSC)));
    EXPECT_NE(seen.scan, 0);
  }
  EXPECT_TRUE(w_seen) << "\"w\" comes as virtual key 0x57";
  // "!" is Shift and the 1 key: both come as keys, no character without one.
  std::vector<int> downs = window.keydowns();
  EXPECT_NE(std::find(downs.begin(), downs.end(), VK_SHIFT), downs.end());
  EXPECT_NE(std::find(downs.begin(), downs.end(), '1'), downs.end());
  EXPECT_FALSE(any_modifier_down()) << "a modifier stays held after the run";
  // Our own window in front: nothing to say about elevated windows.
  EXPECT_TRUE(system.input->input_reaches(system.input->foreground_window()));
  for (const std::string& line : diags.lines())
    EXPECT_EQ(line.find("administrator"), std::string::npos) << line;
}

// Shift held by the run with "W" (as the recorder stores a capital): one key, Shift not pressed again.
TEST_F(TypedKeysTest, ACapitalWithShiftHeldIsOneKey) {
  KeyLogWindow window;
  const Json events = Json::array({
      key("Key.shift", true),
      key("W", true),
      key("W", false),
      key("Key.shift", false),
      key("a", true),
      key("a", false),
  });
  play(events, window, [&] { return window.characters().size() >= 2; });
  EXPECT_EQ(window.characters(), L"Wa");
  std::vector<int> downs = window.keydowns();
  EXPECT_EQ(std::count(downs.begin(), downs.end(), VK_SHIFT), 1);
  EXPECT_EQ(std::count(downs.begin(), downs.end(), 'W'), 1);
  EXPECT_FALSE(any_modifier_down());
}

// "C" with Ctrl held, as the recorder stores Ctrl+C with Caps Lock on: the shortcut, with no Shift.
TEST_F(TypedKeysTest, ACapitalWithCtrlHeldIsTheShortcut) {
  KeyLogWindow window;
  const Json events = Json::array({
      key("Key.ctrl_l", true),
      key("C", true),
      key("C", false),
      key("Key.ctrl_l", false),
      key("x", true),
      key("x", false),
  });
  play(events, window, [&] { return window.characters().size() >= 1; });
  EXPECT_EQ(window.accelerators(), 1);
  EXPECT_EQ(window.characters(), L"x");
  std::vector<int> downs = window.keydowns();
  EXPECT_EQ(std::count(downs.begin(), downs.end(), VK_SHIFT), 0);
  EXPECT_FALSE(any_modifier_down());
}

bool caps_lock_on() { return (GetKeyState(VK_CAPITAL) & 1) != 0; }

// Presses and releases Caps Lock as the user would, and pumps until the window has seen it, so that this
// thread's key state (which its WM_CHAR follow) has the new toggle.
void toggle_caps_lock(KeyLogWindow& window) {
  INPUT inputs[2] = {};
  for (INPUT& input : inputs) {
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = VK_CAPITAL;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(VK_CAPITAL, MAPVK_VK_TO_VSC));
  }
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  const bool was_on = caps_lock_on();
  ASSERT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
  ASSERT_TRUE(window.pump_until([&] { return caps_lock_on() != was_on; })) << "Caps Lock did not toggle";
}

// Whether a thread that reads no keyboard messages of its own, as the player's worker does, sees the toggle.
// Windows brings such a thread's key state up to date when it asks; Wine 8 keeps the state it had.
bool another_thread_sees_caps_lock() {
  bool seen = false;
  std::thread([&] { seen = caps_lock_on(); }).join();
  return seen == caps_lock_on();
}

// Injects the key events of `events` through the product's key injector on this thread, which reads the
// window's key messages and so sees the toggle where other threads do not.
void inject_here(const Json& events, KeyInjector& injector, KeyLogWindow& window) {
  for (const Json& event : events) {
    auto resolved = resolve_key(event["key"].get<std::string>());
    ASSERT_TRUE(resolved);
    InjectedKey key;
    if (resolved->named) {
      key.vk = resolved->named->vk;
      key.extended = resolved->named->extended;
    } else {
      auto character = single_character(resolved->text);
      ASSERT_TRUE(character);
      key.character = *character;
    }
    const Injection done = event["pressed"].get<bool>() ? injector.press(key) : injector.release(key);
    ASSERT_EQ(done, Injection::sent);
    window.pump();
  }
}

// Leaves Caps Lock as the test found it.
class CapsLockRestore {
 public:
  CapsLockRestore() : was_on_(caps_lock_on()) {}
  ~CapsLockRestore() {
    if (caps_lock_on() == was_on_) return;
    KeyLogWindow window;
    toggle_caps_lock(window);
  }
  CapsLockRestore(const CapsLockRestore&) = delete;
  CapsLockRestore& operator=(const CapsLockRestore&) = delete;

 private:
  bool was_on_;
};

// The file's characters are typed whatever Caps Lock is: the player adds Shift or lets it up as the toggle
// at that moment needs, and never changes the toggle. A shortcut's letter is its key in either case. The
// characters asked for exist on every Latin layout ("@" and the euro sign are AltGr keys on a German one;
// on a US one "@" is Shift and 2, and the euro sign, which no key types, goes in as Unicode).
TEST_F(TypedKeysTest, TheFilesCharactersWhateverCapsLockIs) {
  CapsLockRestore restore;
  const Json letters =
      Json::array({key("p", true), key("p", false), key("w", true), key("w", false), key("Key.shift", true),
                   key("Q", true), key("Q", false), key("Key.shift", false)});
  // As the recorder stores W typed with Caps Lock on.
  const Json capital = Json::array({key("W", true), key("W", false)});
  const Json altgr =
      Json::array({key("@", true), key("@", false), key("\xE2\x82\xAC", true), key("\xE2\x82\xAC", false)});
  const struct {
    const char* what;
    bool caps;
    Json events;
    std::wstring typed;
    int accelerators;
    // WM_KEYDOWNs of VK_SHIFT, where the layout does not decide them.
    int shift_downs;
  } cases[] = {
      {"letters, Caps Lock off", false, letters, L"pwQ", 0, 1},
      {"letters, Caps Lock on: Shift added, and the run's own Shift let up around its capital", true, letters,
       L"pwQ", 0, 4},
      {"Shift held by the run, a letter written without it: Shift let up around the key", false,
       Json::array({key("Key.shift", true), key("q", true), key("q", false), key("Key.shift", false)}), L"q",
       0, 2},
      {"a capital recorded under Caps Lock, played with it off, takes Shift", false, capital, L"W", 0, 1},
      {"the same capital with Caps Lock on is the key alone", true, capital, L"W", 0, 0},
      {"digits, Caps Lock on", true,
       Json::array({key("1", true), key("1", false), key("7", true), key("7", false)}), L"17", 0, 0},
      {"Ctrl shortcuts, Caps Lock on: neither case adds Shift", true,
       Json::array({key("Key.ctrl_l", true), key("c", true), key("c", false), key("C", true), key("C", false),
                    key("Key.ctrl_l", false), key("x", true), key("x", false)}),
       L"x", 2, 1},
      {"Ctrl shortcut, Caps Lock off", false,
       Json::array({key("Key.ctrl_l", true), key("C", true), key("C", false), key("Key.ctrl_l", false)}), L"",
       1, 0},
      {"AltGr characters, Caps Lock off", false, altgr, L"@\u20AC", 0, -1},
      {"AltGr characters, Caps Lock on", true, altgr, L"@\u20AC", 0, -1},
  };
  int unseen = 0;
  for (const auto& c : cases) {
    KeyLogWindow window;
    if (caps_lock_on() != c.caps) toggle_caps_lock(window);
    ASSERT_EQ(caps_lock_on(), c.caps) << c.what;
    window.log.clear();
    auto typed_all = [&] { return window.characters().size() >= c.typed.size(); };
    if (another_thread_sees_caps_lock()) {
      play(c.events, window, typed_all);
    } else {
      // Wine: the player's worker would plan as if Caps Lock were off.
      ++unseen;
      auto injector = system.input->create_key_injector();
      inject_here(c.events, *injector, window);
      EXPECT_TRUE(window.pump_until(typed_all)) << c.what;
    }
    // Anything more would come in the pump that waits for it.
    window.pump_until([&] { return window.accelerators() >= c.accelerators; });
    EXPECT_EQ(window.characters(), c.typed) << c.what;
    EXPECT_EQ(window.accelerators(), c.accelerators) << c.what;
    if (c.shift_downs >= 0) {
      std::vector<int> downs = window.keydowns();
      EXPECT_EQ(std::count(downs.begin(), downs.end(), VK_SHIFT), c.shift_downs) << c.what;
    }
    EXPECT_EQ(caps_lock_on(), c.caps) << c.what << ": the run changed Caps Lock";
    EXPECT_FALSE(any_modifier_down()) << c.what;
  }
  if (unseen > 0)
    std::cout << unseen
              << " rows were injected from the window's own thread: here a thread that reads no key messages "
                 "does not see Caps Lock\n";
}

}  // namespace
}  // namespace quillane::win32
