#pragma once

#include <cstdint>
#include <vector>

#include "platform/character_keys.h"

namespace quillane::testing {

// A keyboard layout from a table, answering as Windows' layout functions do: the first key and level that
// types a character, and what a key types with Shift, AltGr (Ctrl and Alt) and Caps Lock. Caps Lock works as
// the layout's attributes of a key say: `caps_letter` turns Shift the other way on the plain levels (a
// letter), `caps_altgr` on the AltGr levels, and `caps_own` gives the key levels of its own under Caps Lock
// (a key whose Caps Lock character is neither of its Shift ones).
struct FakeLayoutKey {
  int vk = 0;
  int scan = 0;
  char32_t plain = 0;
  char32_t shifted = 0;
  char32_t altgr = 0;
  bool caps_letter = false;
  bool caps_altgr = false;
  char32_t caps_own = 0;
  char32_t caps_own_shifted = 0;
};

class FakeKeyboardLayout final : public KeyboardLayout {
 public:
  explicit FakeKeyboardLayout(std::vector<FakeLayoutKey> keys) : keys_(std::move(keys)) {}

  // A US layout's letters, digits and a few signs, with a German one's AltGr characters on it, and a keypad
  // whose decimal key types "," (which no other key of this layout types).
  static FakeKeyboardLayout us_with_altgr() {
    return FakeKeyboardLayout({
        {0x57, 0x11, U'w', U'W', 0, true},
        {0x43, 0x2E, U'c', U'C', 0, true},
        {0x51, 0x10, U'q', U'Q', U'@', true},
        {0x45, 0x12, U'e', U'E', U'\u20AC', true},
        {0x31, 0x02, U'1', U'!'},
        {0xDE, 0x28, U'\u00E4', U'\u00C4', 0, true},
        // A key with Caps Lock levels of its own, as the Swiss German layout's ü key has.
        {0xBA, 0x1A, U'\u00FC', U'\u00E8', 0, false, false, U'\u00DC', U'\u00C8'},
        {0x6E, 0x53, U','},
    });
  }

  std::int16_t scan_character(char32_t character) const override {
    for (const FakeLayoutKey& key : keys_) {
      if (key.plain == character) return static_cast<std::int16_t>(key.vk);
      if (key.shifted == character) return static_cast<std::int16_t>(0x100 | key.vk);
      if (key.altgr == character) return static_cast<std::int16_t>(0x600 | key.vk);
    }
    return -1;
  }
  int scan_code(int vk) const override {
    const FakeLayoutKey* key = find(vk);
    return key != nullptr ? key->scan : 0;
  }
  char32_t typed(int vk, int scan, const Modifiers& modifiers, bool caps) const override {
    const FakeLayoutKey* key = find(vk);
    if (key == nullptr || key->scan != scan || modifiers.ctrl != modifiers.alt) return 0;
    if (modifiers.ctrl) {
      bool shift = modifiers.shift != (caps && key->caps_altgr);
      return shift ? 0 : key->altgr;
    }
    if (caps && key->caps_own != 0) return modifiers.shift ? key->caps_own_shifted : key->caps_own;
    const bool shift = modifiers.shift != (caps && key->caps_letter);
    return shift ? key->shifted : key->plain;
  }
  char32_t other_case(char32_t character) const override {
    if (character >= U'a' && character <= U'z') return character - 0x20;
    if (character >= U'A' && character <= U'Z') return character + 0x20;
    if (character == U'\u00E4') return U'\u00C4';
    if (character == U'\u00C4') return U'\u00E4';
    if (character == U'\u00FC') return U'\u00DC';
    if (character == U'\u00DC') return U'\u00FC';
    return character;
  }

 private:
  const FakeLayoutKey* find(int vk) const {
    for (const FakeLayoutKey& key : keys_)
      if (key.vk == vk) return &key;
    return nullptr;
  }

  std::vector<FakeLayoutKey> keys_;
};

}  // namespace quillane::testing
