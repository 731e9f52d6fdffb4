#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/input.h"

namespace quillane {

// The named keys that the recorder stores as "Key.<name>" and the player finds again: our own table, since
// the system's key names change with the keyboard layout and under Wine.
struct NamedKey {
  std::string_view name;
  int vk;
  bool extended;
};

// The key of `name` ("f3", "ctrl_l"), or no value when the table has no such name.
[[nodiscard]] std::optional<NamedKey> named_key_by_name(std::string_view name);
// The name a recording gives the key with virtual-key code `vk`, or no value when the key is not named.
[[nodiscard]] std::optional<std::string_view> named_key_name(int vk);

// The keypad table: a "<code>" key text to the character it plays as.
[[nodiscard]] std::optional<char> vk_nb(std::string_view key_text);

// A key text resolved for playback: a named key, or a text to type as one character.
struct ResolvedKey {
  std::optional<NamedKey> named;
  std::string text;  // when not named; may be more than one character, which cannot be pressed
};

// Key resolution at playback: "Key.<name>" through the named-key table, a text containing ">" through the
// keypad table, any other text as itself. No value when the key text gives no key.
[[nodiscard]] std::optional<ResolvedKey> resolve_key(const std::string& key_text);

// The one Unicode character that `utf8` consists of, or no value (empty, several characters, not UTF-8).
[[nodiscard]] std::optional<char32_t> single_character(std::string_view utf8);

}  // namespace quillane
