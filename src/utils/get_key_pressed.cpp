#include "utils/get_key_pressed.h"

#include "utils/keys.h"

namespace quillane {
namespace {

constexpr int kNumpad0 = 96;
constexpr int kNumpad9 = 105;
constexpr int kDecimal = 110;

bool is_keypad_digit_or_point(int vk) { return (vk >= kNumpad0 && vk <= kNumpad9) || vk == kDecimal; }

}  // namespace

std::string getKeyPressed(const KeyEvent& key) {
  if (auto name = named_key_name(key.vk)) {
    std::string text = "Key.";
    text += *name;
    return text;
  }
  if (!is_keypad_digit_or_point(key.vk) && single_character(key.character)) return key.character;
  std::string text = "<";
  text += std::to_string(key.vk);
  text += '>';
  return text;
}

}  // namespace quillane
