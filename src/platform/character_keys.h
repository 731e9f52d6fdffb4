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

// One key going down or up in an injected batch.
struct KeyStroke {
  int vk = 0;
  int scan = 0;
  bool up = false;
  bool operator==(const KeyStroke&) const = default;
};

// The strokes that press or release a character's key. A press is wrapped in the modifiers it needs that
// are not `held` already, down before it and up again after it in the opposite order, so that a shortcut
// the run holds (Ctrl for Ctrl+C) stays as it is and Shift held for "W" is not pressed twice; a release is
// the key alone. A letter pressed with Ctrl or Alt held is a shortcut and gets no Shift for its case (Ctrl+C
// is not Ctrl+Shift+C, whatever case the recorder saw: with Caps Lock on it stores "C").
[[nodiscard]] std::vector<KeyStroke> character_strokes(const LayoutKey& key, bool up, const Modifiers& held);

// The modifiers that injected keys hold down, from the presses and releases of the generic, left and right
// codes of Shift, Ctrl and Alt (either side of a modifier down counts).
class HeldModifiers {
 public:
  void note(int vk, bool pressed);
  [[nodiscard]] Modifiers held() const;

 private:
  // One bit per code of the table in the source.
  std::uint32_t down_ = 0;
};

}  // namespace quillane
