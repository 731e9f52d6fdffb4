#include "utils/keys.h"

namespace quillane {
namespace {

// Where two names share a key, the first row gives the name a recording stores; the other still plays.
constexpr NamedKey kNamedKeys[] = {
    {"alt", 0x12, false},
    {"alt_l", 0xA4, false},
    {"alt_gr", 0xA5, true},
    {"alt_r", 0xA5, true},
    {"backspace", 0x08, false},
    {"caps_lock", 0x14, false},
    {"cmd", 0x5B, true},
    {"cmd_r", 0x5C, true},
    {"ctrl", 0x11, false},
    {"ctrl_l", 0xA2, false},
    {"ctrl_r", 0xA3, true},
    {"delete", 0x2E, true},
    {"down", 0x28, true},
    {"end", 0x23, true},
    {"enter", 0x0D, false},
    {"esc", 0x1B, false},
    {"f1", 0x70, false},
    {"f2", 0x71, false},
    {"f3", 0x72, false},
    {"f4", 0x73, false},
    {"f5", 0x74, false},
    {"f6", 0x75, false},
    {"f7", 0x76, false},
    {"f8", 0x77, false},
    {"f9", 0x78, false},
    {"f10", 0x79, false},
    {"f11", 0x7A, false},
    {"f12", 0x7B, false},
    {"f13", 0x7C, false},
    {"f14", 0x7D, false},
    {"f15", 0x7E, false},
    {"f16", 0x7F, false},
    {"f17", 0x80, false},
    {"f18", 0x81, false},
    {"f19", 0x82, false},
    {"f20", 0x83, false},
    {"f21", 0x84, false},
    {"f22", 0x85, false},
    {"f23", 0x86, false},
    {"f24", 0x87, false},
    {"home", 0x24, true},
    {"insert", 0x2D, true},
    {"left", 0x25, true},
    {"menu", 0x5D, true},
    {"num_lock", 0x90, true},
    {"page_down", 0x22, true},
    {"page_up", 0x21, true},
    {"pause", 0x13, false},
    {"print_screen", 0x2C, true},
    {"right", 0x27, true},
    {"scroll_lock", 0x91, false},
    {"shift", 0xA0, false},
    // Input injected with the generic Shift code reaches the hook as such.
    {"shift", 0x10, false},
    {"shift_r", 0xA1, false},
    {"space", 0x20, false},
    {"tab", 0x09, false},
    {"up", 0x26, true},
    {"media_play_pause", 0xB3, true},
    {"media_volume_mute", 0xAD, true},
    {"media_volume_down", 0xAE, true},
    {"media_volume_up", 0xAF, true},
    {"media_previous", 0xB1, true},
    {"media_next", 0xB0, true},
};

struct KeypadRow {
  std::string_view text;
  char character;
};
constexpr KeypadRow kKeypad[] = {
    {"<96>", '0'},  {"<97>", '1'},  {"<98>", '2'},  {"<99>", '3'},  {"<100>", '4'},   {"<101>", '5'},
    {"<102>", '6'}, {"<103>", '7'}, {"<104>", '8'}, {"<105>", '9'}, {"<65437>", '5'}, {"<110>", '.'},
};

}  // namespace

std::optional<NamedKey> named_key_by_name(std::string_view name) {
  for (const NamedKey& key : kNamedKeys)
    if (key.name == name) return key;
  return std::nullopt;
}

std::optional<std::string_view> named_key_name(int vk) {
  for (const NamedKey& key : kNamedKeys)
    if (key.vk == vk) return key.name;
  return std::nullopt;
}

std::optional<char> vk_nb(std::string_view key_text) {
  for (const KeypadRow& row : kKeypad)
    if (row.text == key_text) return row.character;
  return std::nullopt;
}

std::optional<ResolvedKey> resolve_key(const std::string& key_text) {
  constexpr std::string_view kNamedPrefix = "Key.";
  if (key_text.starts_with(kNamedPrefix)) {
    auto named = named_key_by_name(std::string_view(key_text).substr(kNamedPrefix.size()));
    if (!named) return std::nullopt;
    return ResolvedKey{named, {}};
  }
  if (key_text.find('>') != std::string::npos) {
    auto character = vk_nb(key_text);
    if (!character) return std::nullopt;
    return ResolvedKey{std::nullopt, std::string(1, *character)};
  }
  return ResolvedKey{std::nullopt, key_text};
}

std::optional<char32_t> single_character(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  unsigned char lead = byte(0);
  std::size_t length;
  char32_t value;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (utf8.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not characters.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return std::nullopt;
  return value;
}

}  // namespace quillane
