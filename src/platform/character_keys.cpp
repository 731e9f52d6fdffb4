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

std::vector<KeyStroke> character_strokes(const LayoutKey& key, bool up, const Modifiers& held) {
  if (up) return {KeyStroke{key.vk, key.scan, true}};
  const bool shortcut = key.cased && !key.needs.ctrl && (held.ctrl || held.alt);
  const bool shift = key.needs.shift && !shortcut;
  std::vector<int> around;
  if (shift && !held.shift) around.push_back(kShift);
  if (key.needs.ctrl && !held.ctrl) around.push_back(kControl);
  if (key.needs.alt && !held.alt) around.push_back(kMenu);
  std::vector<KeyStroke> strokes;
  // The modifiers' scan codes are the injector's to fill in; the key's own comes from the layout.
  for (int vk : around) strokes.push_back(KeyStroke{vk, 0, false});
  strokes.push_back(KeyStroke{key.vk, key.scan, false});
  for (auto it = around.rbegin(); it != around.rend(); ++it) strokes.push_back(KeyStroke{*it, 0, true});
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

Modifiers HeldModifiers::held() const {
  Modifiers held;
  for (std::size_t i = 0; i < std::size(kModifierCodes); ++i)
    if ((down_ & (1u << i)) != 0) held.*kModifierCodes[i].kind = true;
  return held;
}

}  // namespace quillane
