#include "platform/character_keys.h"

#include <iterator>

namespace quillane {
namespace {

// Windows virtual-key codes of the modifiers, generic and by side.
constexpr int kShift = 0x10, kControl = 0x11, kMenu = 0x12;
constexpr int kLShift = 0xA0, kRShift = 0xA1, kLControl = 0xA2, kRControl = 0xA3, kLMenu = 0xA4,
              kRMenu = 0xA5;

struct ModifierCode {
  int vk;
  bool Modifiers::*kind;
};
constexpr ModifierCode kModifierCodes[] = {
    {kShift, &Modifiers::shift},  {kLShift, &Modifiers::shift},  {kRShift, &Modifiers::shift},
    {kControl, &Modifiers::ctrl}, {kLControl, &Modifiers::ctrl}, {kRControl, &Modifiers::ctrl},
    {kMenu, &Modifiers::alt},     {kLMenu, &Modifiers::alt},     {kRMenu, &Modifiers::alt},
};

// The high byte of a layout's answer.
constexpr int kShiftState = 1, kCtrlState = 2, kAltState = 4;

// The keypad keys that Num Lock turns into cursor keys: VK_NUMPAD0 to VK_NUMPAD9 and VK_DECIMAL.
constexpr int kNumpad0 = 0x60, kNumpad9 = 0x69, kDecimal = 0x6E;

bool num_lock_key(int vk) { return (vk >= kNumpad0 && vk <= kNumpad9) || vk == kDecimal; }

Modifiers shift_flipped(Modifiers modifiers) {
  modifiers.shift = !modifiers.shift;
  return modifiers;
}

}  // namespace

Modifiers answer_modifiers(std::int16_t scan_result) {
  const int state = (scan_result >> 8) & 0xFF;
  return Modifiers{(state & kShiftState) != 0, (state & kCtrlState) != 0, (state & kAltState) != 0};
}

std::optional<LayoutKey> layout_key(std::int16_t scan_result, int scan, bool types_it) {
  if (scan_result == -1 || scan == 0 || !types_it) return std::nullopt;
  const int vk = scan_result & 0xFF;
  const int state = (scan_result >> 8) & 0xFF;
  if (vk == 0 || vk == 0xFF) return std::nullopt;
  if ((state & ~(kShiftState | kCtrlState | kAltState)) != 0) return std::nullopt;
  LayoutKey key{vk, scan, answer_modifiers(scan_result)};
  // Ctrl and Alt together are AltGr; one without the other types no printable character.
  if (key.needs.ctrl != key.needs.alt) return std::nullopt;
  return key;
}

bool is_cased(const LayoutKey& key, std::int16_t other_case_result) {
  auto other = layout_key(other_case_result, key.scan, true);
  return other && other->vk == key.vk && other->needs.shift != key.needs.shift &&
         other->needs.ctrl == key.needs.ctrl && other->needs.alt == key.needs.alt;
}

std::optional<LayoutKey> plan_character(char32_t character, const KeyboardLayout& layout,
                                        const TypingState& state) {
  const bool shortcut_held = state.held.ctrl || state.held.alt;
  // An open input method composes keys into candidates but leaves Unicode alone; only a shortcut must stay
  // its key for the program to see it.
  if (state.input_method_open && !shortcut_held) return std::nullopt;
  // VkKeyScanEx and ToUnicodeEx answer in UTF-16 units: a character beyond them has no key.
  if (character >= 0x10000) return std::nullopt;
  const std::int16_t answer = layout.scan_character(character);
  if (answer == -1) return std::nullopt;
  const int vk = answer & 0xFF;
  const int scan = layout.scan_code(vk);
  const Modifiers needs = answer_modifiers(answer);
  std::optional<LayoutKey> key = layout_key(answer, scan, layout.typed(vk, scan, needs, false) == character);
  if (!key) return key;
  const char32_t other = layout.other_case(character);
  if (other != character) key->cased = is_cased(*key, layout.scan_character(other));
  if (num_lock_key(key->vk) && !state.locks.num) return std::nullopt;
  // A shortcut's letter is its key whatever its case; Caps Lock cannot change that.
  const bool letter_shortcut = key->cased && !key->needs.ctrl && shortcut_held;
  if (state.locks.caps && !letter_shortcut && layout.typed(vk, scan, needs, true) != character) {
    if (layout.typed(vk, scan, shift_flipped(needs), true) != character) return std::nullopt;
    key->needs = shift_flipped(needs);
  }
  return key;
}

std::vector<KeyStroke> character_strokes(const LayoutKey& key, bool up, const HeldModifiers& held_keys) {
  if (up) return {KeyStroke{key.vk, key.scan, true}};
  const Modifiers held = held_keys.held();
  // Ctrl or Alt held by the run, not as the AltGr the key needs itself: a shortcut.
  const bool shortcut = !key.needs.ctrl && (held.ctrl || held.alt);
  const bool shift = key.needs.shift && !(shortcut && key.cased);
  std::vector<int> around;
  if (shift && !held.shift) around.push_back(kShift);
  if (key.needs.ctrl && !held.ctrl) around.push_back(kControl);
  if (key.needs.alt && !held.alt) around.push_back(kMenu);
  // Shift the run holds, let up around a key that must not have it; a shortcut's Shift is part of it.
  std::vector<int> lifted;
  if (!shift && held.shift && !shortcut) lifted = held_keys.held_shift_codes();
  std::vector<KeyStroke> strokes;
  // The modifiers' scan codes are the injector's to fill in; the key's own comes from the layout.
  for (int vk : lifted) strokes.push_back(KeyStroke{vk, 0, true});
  for (int vk : around) strokes.push_back(KeyStroke{vk, 0, false});
  strokes.push_back(KeyStroke{key.vk, key.scan, false});
  for (auto it = around.rbegin(); it != around.rend(); ++it) strokes.push_back(KeyStroke{*it, 0, true});
  for (auto it = lifted.rbegin(); it != lifted.rend(); ++it) strokes.push_back(KeyStroke{*it, 0, false});
  return strokes;
}

void HeldModifiers::note(int vk, bool pressed) {
  for (std::size_t i = 0; i < std::size(kModifierCodes); ++i) {
    if (kModifierCodes[i].vk != vk) continue;
    if (pressed) {
      down_ |= 1u << i;
    } else {
      down_ &= ~(1u << i);
    }
  }
}

std::vector<int> HeldModifiers::held_shift_codes() const {
  std::vector<int> codes;
  for (std::size_t i = 0; i < std::size(kModifierCodes); ++i)
    if ((down_ & (1u << i)) != 0 && kModifierCodes[i].kind == &Modifiers::shift)
      codes.push_back(kModifierCodes[i].vk);
  return codes;
}

Modifiers HeldModifiers::held() const {
  Modifiers held;
  for (std::size_t i = 0; i < std::size(kModifierCodes); ++i)
    if ((down_ & (1u << i)) != 0) held.*kModifierCodes[i].kind = true;
  return held;
}

}  // namespace quillane
