#include "utils/keys.h"

#include <gtest/gtest.h>

#include "utils/get_key_pressed.h"

namespace quillane {
namespace {

struct KeyCase {
  int vk;
  std::string character;  // the hook's canonical form
  std::string text;
};

TEST(GetKeyPressed, FormsTheKeyTextOfEachKind) {
  const KeyCase cases[] = {
      {0x44, "d", "d"},          // D, also with Ctrl held: the hook's canonical form is "d"
      {0xA2, "", "Key.ctrl_l"},  // left Ctrl
      {0xA3, "", "Key.ctrl_r"},
      {0xA0, "", "Key.shift"},  // left Shift
      {0x10, "", "Key.shift"},  // the generic Shift code of injected input
      {0xA1, "", "Key.shift_r"},
      {0xA4, "", "Key.alt_l"},
      {0xA5, "", "Key.alt_gr"},  // right Alt
      {0x5B, "", "Key.cmd"},
      {0x5C, "", "Key.cmd_r"},
      {0x72, "", "Key.f3"},
      {0x87, "", "Key.f24"},
      {0x0D, "\r", "Key.enter"},  // named keys ignore the character they type
      {0x20, " ", "Key.space"},
      {0xB3, "", "Key.media_play_pause"},
      {0x31, "!", "!"},  // Shift+1 on a US layout
      {0xBE, ">", ">"},
      {231, "\xC3\xA9", "\xC3\xA9"},  // a character injected as Unicode (VK_PACKET)
      {96, "0", "<96>"},              // keypad digits and point never store their character
      {105, "9", "<105>"},
      {110, ".", "<110>"},
      {0xFF, "", "<255>"},   // neither named nor typing a character
      {0x41, "ab", "<65>"},  // never more than one character
  };
  for (const KeyCase& c : cases) {
    KeyEvent key{c.vk, false, true, c.character};
    EXPECT_EQ(getKeyPressed(key), c.text) << "vk " << c.vk;
  }
}

struct ResolveCase {
  std::string text;
  std::optional<int> vk;            // a named key
  std::optional<std::string> type;  // a text to type
};

TEST(ResolveKey, FindsNamedKeysKeypadRowsAndCharacters) {
  const ResolveCase cases[] = {
      {"Key.f3", 0x72, std::nullopt},
      {"Key.enter", 0x0D, std::nullopt},
      {"Key.alt_r", 0xA5, std::nullopt},
      {"Key.alt_gr", 0xA5, std::nullopt},
      {"Key.shift", 0xA0, std::nullopt},
      {"Key.nosuchkey", std::nullopt, std::nullopt},
      {"Key.", std::nullopt, std::nullopt},
      {"<96>", std::nullopt, "0"},
      {"<105>", std::nullopt, "9"},
      {"<110>", std::nullopt, "."},
      {"<65437>", std::nullopt, "5"},
      {"<65>", std::nullopt, std::nullopt},
      {">", std::nullopt, std::nullopt},
      {"a>b", std::nullopt, std::nullopt},
      {"d", std::nullopt, "d"},
      {"key.f3", std::nullopt, "key.f3"},  // resolves to itself and fails when pressed
      {"ab", std::nullopt, "ab"},
  };
  for (const ResolveCase& c : cases) {
    auto key = resolve_key(c.text);
    if (!c.vk && !c.type) {
      EXPECT_FALSE(key) << c.text;
      continue;
    }
    ASSERT_TRUE(key) << c.text;
    if (c.vk) {
      ASSERT_TRUE(key->named) << c.text;
      EXPECT_EQ(key->named->vk, *c.vk) << c.text;
    } else {
      EXPECT_FALSE(key->named) << c.text;
      EXPECT_EQ(key->text, *c.type) << c.text;
    }
  }
}

TEST(ResolveKey, EveryRecordedNameResolvesToItsKey) {
  for (int vk = 0; vk < 256; ++vk) {
    auto name = named_key_name(vk);
    if (!name) continue;
    auto key = resolve_key("Key." + std::string(*name));
    ASSERT_TRUE(key && key->named) << *name;
    // The generic Shift code records as "shift", which plays as left Shift.
    EXPECT_EQ(key->named->vk, vk == 0x10 ? 0xA0 : vk) << *name;
  }
}

TEST(SingleCharacter, AcceptsExactlyOneUnicodeCharacter) {
  const std::pair<std::string, std::optional<char32_t>> cases[] = {
      {"a", U'a'},
      {"\xC3\xA9", U'\u00E9'},
      {"\xE2\x82\xAC", U'\u20AC'},
      {"\xF0\x9F\x98\x80", U'\U0001F600'},
      {"", std::nullopt},
      {"ab", std::nullopt},
      {"e\xCC\x81", std::nullopt},     // e with a combining accent: two characters
      {"\xC3", std::nullopt},          // cut short
      {"\xC0\xAF", std::nullopt},      // overlong "/"
      {"\xED\xA0\x80", std::nullopt},  // a surrogate
      {"\xFF", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(single_character(text), expected) << text;
}

}  // namespace
}  // namespace quillane
