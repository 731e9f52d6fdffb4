#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quillane {

// How a character is typed on a keyboard layout: which key, and what the injector presses around it. The
// Win32 key injector asks the layout and sends what this plans; the plan itself is plain code.

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool operator==(const Modifiers&) const = default;
};

// The key that types a character on a layout: its virtual-key and scan code and the modifiers it needs.
struct LayoutKey {
  int vk = 0;
  int scan = 0;
  Modifiers needs;
  // A letter key: the character's other case is the same key with the other Shift state.
  bool cased = false;
  bool operator==(const LayoutKey&) const = default;
};

// The key a layout answers for a character (VkKeyScanEx: the code in the low byte, the modifiers in the
// high one; -1 for none), with the key's scan code and whether that key with those modifiers types exactly
// the character. No value when the key cannot type the character by itself: no key at all, no scan code
// (nothing on the keyboard makes it), a key that types something else (a dead key, which waits for the next
// key), or a state that is no plain press with Shift and AltGr (Ctrl alone makes control characters, the
// layout's own extra shift states need keys we do not press).
[[nodiscard]] std::optional<LayoutKey> layout_key(std::int16_t scan_result, int scan, bool types_it);

// The modifiers of a layout's answer (its high byte), whatever else it says.
[[nodiscard]] Modifiers answer_modifiers(std::int16_t scan_result);

// Whether `key` is a letter key: the layout's answer for the other case of its character (-1 when the
// character has no other case) is the same key with Shift the other way.
[[nodiscard]] bool is_cased(const LayoutKey& key, std::int16_t other_case_result);

// The lock keys' toggles at the moment a key is played. The player never changes them: the customer's
// Caps Lock stays as it is, and the plan works around it.
struct LockState {
  bool caps = false;
  bool num = false;
};

// What decides how a character is typed at the moment it is played.
struct TypingState {
  LockState locks;
  // The input method of the window in front is open (in native mode, a Chinese, Japanese or Korean one
  // turns keys into a composition): characters then go in as Unicode, which it leaves alone.
  bool input_method_open = false;
  // The modifiers the run holds down.
  Modifiers held;
};

// A keyboard layout as the planner asks it. The Win32 one answers with VkKeyScanEx, MapVirtualKeyEx and
// ToUnicodeEx on the layout of the window in front; the tests' one from a table.
class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
  // The key and modifiers that type `character` with the lock keys off (VkKeyScanEx), -1 for none.
  [[nodiscard]] virtual std::int16_t scan_character(char32_t character) const = 0;
  [[nodiscard]] virtual int scan_code(int vk) const = 0;
  // The one character the key types with these modifiers and Caps Lock on or off, without changing any
  // dead-key state; 0 for none, a dead key or more than one character.
  [[nodiscard]] virtual char32_t typed(int vk, int scan, const Modifiers& modifiers, bool caps) const = 0;
  // The character's other case (itself when it has none).
  [[nodiscard]] virtual char32_t other_case(char32_t character) const = 0;
};

// The key that types `character` on `layout` in `state`, or none: then it goes in as Unicode.
//
// Caps Lock is the layout's to apply: with it on, the key is asked what it types with the toggle set (which
// is how the layout's own Caps Lock attribute of each key shows), and Shift is left as the layout answered or
// turned the other way, whichever types the very character; so "w" under Caps Lock is Shift and W, "W" is W
// alone, and a digit keeps its Shift. A letter played with Ctrl or Alt held is a shortcut, whose case does
// not matter: it is the letter's key whatever Caps Lock does. A keypad key is planned only while Num Lock is
// on (off, it is a cursor key), and while the input method is open every character but a shortcut goes in as
// Unicode.
[[nodiscard]] std::optional<LayoutKey> plan_character(char32_t character, const KeyboardLayout& layout,
                                                      const TypingState& state);

// One key going down or up in an injected batch.
struct KeyStroke {
  int vk = 0;
  int scan = 0;
  bool up = false;
  bool operator==(const KeyStroke&) const = default;
};

// The modifiers that injected keys hold down, from the presses and releases of the generic, left and right
// codes of Shift, Ctrl and Alt (either side of a modifier down counts).
class HeldModifiers {
 public:
  void note(int vk, bool pressed);
  [[nodiscard]] Modifiers held() const;
  // The Shift codes held down, in the order of the table in the source.
  [[nodiscard]] std::vector<int> held_shift_codes() const;

 private:
  // One bit per code of the table in the source.
  std::uint32_t down_ = 0;
};

// The strokes that press or release a character's key. A press is wrapped in the modifiers it needs that
// are not `held` already, down before it and up again after it in the opposite order, so that a shortcut
// the run holds (Ctrl for Ctrl+C) stays as it is and Shift held for "W" is not pressed twice. Shift that the
// run holds but the character must not have (Caps Lock on, or a character recorded without it) is let up
// around the key and put down again, so the character typed is the one in the file. A release is the key
// alone. A letter pressed with Ctrl or Alt held is a shortcut and its Shift is left as the run has it
// (Ctrl+C is not Ctrl+Shift+C, whatever case the recorder saw: with Caps Lock on it stores "C").
[[nodiscard]] std::vector<KeyStroke> character_strokes(const LayoutKey& key, bool up,
                                                       const HeldModifiers& held);

}  // namespace quillane
