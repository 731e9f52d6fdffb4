#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/input.h"

namespace quillane::testing {

// Input in a loop: what the injectors inject is logged and fed to the hooks that are running, as Windows
// does with SendInput, so a recording of a playback can be checked against the macro. Hook handlers run on
// the injecting thread. The user's own input is simulated with user_key and user_mouse.
class FakeInput final : public Input {
 public:
  std::unique_ptr<InputHook> start_keyboard_hook(KeyHandler handler) override {
    std::lock_guard lock(mutex_);
    if (fail_keyboard_hook) return nullptr;
    ++keyboard_hooks_started;
    return std::make_unique<HookImpl<KeyHandler>>(*this, keyboard_, std::move(handler));
  }
  std::unique_ptr<InputHook> start_mouse_hook(MouseHandler handler) override {
    std::lock_guard lock(mutex_);
    if (fail_mouse_hook) return nullptr;
    ++mouse_hooks_started;
    return std::make_unique<HookImpl<MouseHandler>>(*this, mouse_, std::move(handler));
  }
  std::unique_ptr<KeyInjector> create_key_injector() override { return std::make_unique<Keys>(*this); }
  std::unique_ptr<MouseInjector> create_mouse_injector() override { return std::make_unique<Mouse>(*this); }
  std::uint64_t foreground_window() override { return foreground.load(); }
  bool input_reaches(std::uint64_t window) override {
    std::lock_guard lock(mutex_);
    ++reach_queries;
    return elevated_windows.count(window) == 0;
  }

  // Makes `window` one of a program that runs above us (as administrator), or not.
  void set_elevated(std::uint64_t window, bool elevated) {
    std::lock_guard lock(mutex_);
    if (elevated) {
      elevated_windows.insert(window);
    } else {
      elevated_windows.erase(window);
    }
  }

  // A key as the user presses it.
  void user_key(const KeyEvent& event) {
    for (const auto& handler : handlers(keyboard_)) handler(event);
  }
  void user_mouse(const MouseEvent& event) {
    for (const auto& handler : handlers(mouse_)) handler(event);
  }

  // What was injected, one line per action: "move 10 20", "press left", "release middle", "scroll 0 -1",
  // "press vk 112", "release char a".
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }
  std::size_t running_keyboard_hooks() const {
    std::lock_guard lock(mutex_);
    return keyboard_.size();
  }
  std::size_t running_mouse_hooks() const {
    std::lock_guard lock(mutex_);
    return mouse_.size();
  }

  bool fail_keyboard_hook = false;
  bool fail_mouse_hook = false;
  // What every injection gives while it is not `sent`: nothing is injected then (a refusal is logged as
  // "refused press char a").
  std::atomic<Injection> injection{Injection::sent};
  int keyboard_hooks_started = 0;
  int mouse_hooks_started = 0;
  // The window in front; 0 for none.
  std::atomic<std::uint64_t> foreground{1};
  int reach_queries = 0;

 private:
  template <typename Handler>
  class HookImpl final : public InputHook {
   public:
    // Made under the input's lock.
    HookImpl(FakeInput& input, std::list<Handler*>& list, Handler handler)
        : input_(input), list_(list), handler_(std::move(handler)) {
      list_.push_back(&handler_);
    }
    ~HookImpl() override {
      std::lock_guard lock(input_.mutex_);
      list_.remove(&handler_);
    }

   private:
    FakeInput& input_;
    std::list<Handler*>& list_;
    Handler handler_;
  };

  class Keys final : public KeyInjector {
   public:
    explicit Keys(FakeInput& input) : input_(input) {}
    Injection press(const InjectedKey& key) override { return input_.inject_key(key, true); }
    Injection release(const InjectedKey& key) override { return input_.inject_key(key, false); }

   private:
    FakeInput& input_;
  };
  class Mouse final : public MouseInjector {
   public:
    explicit Mouse(FakeInput& input) : input_(input) {}
    Injection move(int x, int y) override {
      if (Injection refused = input_.note("move " + std::to_string(x) + " " + std::to_string(y));
          refused != Injection::sent)
        return refused;
      {
        std::lock_guard lock(input_.mutex_);
        input_.x_ = x;
        input_.y_ = y;
      }
      MouseEvent event{MouseEvent::Kind::move, x, y};
      input_.user_mouse(event);
      return Injection::sent;
    }
    Injection button(MouseButton button, bool pressed) override {
      static constexpr const char* kNames[] = {"left", "right", "middle", "x1", "x2"};
      if (Injection refused =
              input_.note(std::string(pressed ? "press " : "release ") + kNames[static_cast<int>(button)]);
          refused != Injection::sent)
        return refused;
      MouseEvent event{MouseEvent::Kind::button, 0, 0, button, pressed};
      input_.at_pointer(event);
      input_.user_mouse(event);
      return Injection::sent;
    }
    Injection scroll(int dx, int dy) override {
      if (Injection refused = input_.note("scroll " + std::to_string(dx) + " " + std::to_string(dy));
          refused != Injection::sent)
        return refused;
      MouseEvent event{MouseEvent::Kind::wheel};
      input_.at_pointer(event);
      event.dx = dx;
      event.dy = dy;
      input_.user_mouse(event);
      return Injection::sent;
    }

   private:
    FakeInput& input_;
  };

  Injection inject_key(const InjectedKey& key, bool pressed) {
    std::string line = pressed ? "press " : "release ";
    KeyEvent event;
    event.pressed = pressed;
    if (key.character != 0) {
      event.vk = 231;  // VK_PACKET, as Windows reports a character injected as Unicode
      event.character = utf8(key.character);
      line += "char " + event.character;
    } else {
      event.vk = key.vk;
      event.extended = key.extended;
      line += "vk " + std::to_string(key.vk);
    }
    if (Injection refused = note(line); refused != Injection::sent) return refused;
    user_key(event);
    return Injection::sent;
  }
  Injection note(std::string line) {
    std::lock_guard lock(mutex_);
    const Injection outcome = injection;
    // What a refusing desktop was asked to do shows, so a test can see what was tried.
    if (outcome == Injection::desktop_refused) log_.push_back("refused " + line);
    if (outcome == Injection::sent) log_.push_back(std::move(line));
    return outcome;
  }
  void at_pointer(MouseEvent& event) {
    std::lock_guard lock(mutex_);
    event.x = x_;
    event.y = y_;
  }
  template <typename Handler>
  std::vector<Handler> handlers(const std::list<Handler*>& list) {
    std::lock_guard lock(mutex_);
    std::vector<Handler> copy;
    for (const Handler* handler : list) copy.push_back(*handler);
    return copy;
  }
  static std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  }

  mutable std::mutex mutex_;
  std::list<KeyHandler*> keyboard_;
  std::list<MouseHandler*> mouse_;
  std::vector<std::string> log_;
  std::set<std::uint64_t> elevated_windows;
  int x_ = 0;
  int y_ = 0;
};

}  // namespace quillane::testing
