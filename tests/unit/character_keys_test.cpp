#include "platform/character_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quillane {
namespace {

constexpr int kShift = 0x10, kControl = 0x11, kMenu = 0x12;

TEST(LayoutKey, TakesPlainShiftedAndAltGrKeysThatTypeTheCharacter) {
  const struct {
    std::int16_t answer;
    int scan;
    bool types_it;
    std::optional<LayoutKey> key;
  } cases[] = {
      {0x0057, 0x11, true, LayoutKey{0x57, 0x11, {}}},                    // "w" on a US layout
      {0x0131, 0x02, true, LayoutKey{0x31, 0x02, {true, false, false}}},  // "!" is Shift+1
      {0x0645, 0x12, true, LayoutKey{0x45, 0x12, {false, true, true}}},   // "€" is AltGr+E on a German one
      {0x0751, 0x10, true, LayoutKey{0x51, 0x10, {true, true, true}}},    // Shift+AltGr
      {-1, 0, true, std::nullopt},                                        // no key types it
      {0x0057, 0, true, std::nullopt},                                    // a code no key sends
      {0x00DE, 0x28, false, std::nullopt},                                // a dead accent
      {0x0243, 0x2E, true, std::nullopt},                                 // Ctrl+C: a control character
      {0x0441, 0x1E, true, std::nullopt},                                 // Alt alone types nothing
      {0x0841, 0x1E, true, std::nullopt},                                 // the layout's own shift state
      {0x00FF, 0x1E, true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(layout_key(c.answer, c.scan, c.types_it), c.key) << std::hex << c.answer;
  EXPECT_EQ(answer_modifiers(0x0645), (Modifiers{false, true, true}));
  EXPECT_EQ(answer_modifiers(0x0157), (Modifiers{true, false, false}));
}

TEST(IsCased, IsALetterWhoseOtherCaseIsTheSameKeyShifted) {
  const LayoutKey w{0x57, 0x11, {}};
  const LayoutKey capital_w{0x57, 0x11, {true, false, false}};
  EXPECT_TRUE(is_cased(w, 0x0157));
  EXPECT_TRUE(is_cased(capital_w, 0x0057));
  // "ß" has no capital on its key; a capital on another key is no help either.
  EXPECT_FALSE(is_cased(LayoutKey{0xDB, 0x0C, {}}, -1));
  EXPECT_FALSE(is_cased(w, 0x0158));
  // The other case on the AltGr level is not what Shift and Caps Lock choose between.
  EXPECT_FALSE(is_cased(w, 0x0757));
}

TEST(CharacterStrokes, PressOnlyTheModifiersTheRunDoesNotHold) {
  const LayoutKey w{0x57, 0x11, {}, true};
  const LayoutKey capital_w{0x57, 0x11, {true, false, false}, true};
  const LayoutKey c{0x43, 0x2E, {}, true};
  const LayoutKey capital_c{0x43, 0x2E, {true, false, false}, true};
  const LayoutKey bang{0x31, 0x02, {true, false, false}};
  const LayoutKey euro{0x45, 0x12, {false, true, true}};
  const Modifiers ctrl{false, true, false};
  const Modifiers shift{true, false, false};
  const struct {
    const char* what;
    LayoutKey key;
    bool up;
    Modifiers held;
    std::vector<KeyStroke> strokes;
  } cases[] = {
      {"w alone", w, false, {}, {{0x57, 0x11, false}}},
      {"c with Ctrl held stays Ctrl+C", c, false, ctrl, {{0x43, 0x2E, false}}},
      {"C with Ctrl held is Ctrl+C too, not Ctrl+Shift+C", capital_c, false, ctrl, {{0x43, 0x2E, false}}},
      {"! with Ctrl held is still Shift and 1",
       bang,
       false,
       ctrl,
       {{kShift, 0, false}, {0x31, 0x02, false}, {kShift, 0, true}}},
      {"! wraps Shift around the key",
       bang,
       false,
       {},
       {{kShift, 0, false}, {0x31, 0x02, false}, {kShift, 0, true}}},
      {"W with Shift held is one key", capital_w, false, shift, {{0x57, 0x11, false}}},
      {"AltGr as Ctrl and Alt, released in the opposite order",
       euro,
       false,
       {},
       {{kControl, 0, false}, {kMenu, 0, false}, {0x45, 0x12, false}, {kMenu, 0, true}, {kControl, 0, true}}},
      {"AltGr with Ctrl held adds Alt only",
       euro,
       false,
       {false, true, false},
       {{kMenu, 0, false}, {0x45, 0x12, false}, {kMenu, 0, true}}},
      {"a release is the key alone", bang, true, {}, {{0x31, 0x02, true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(character_strokes(c.key, c.up, c.held), c.strokes) << c.what;
}

TEST(HeldModifiers, FollowsEachCodeOfEitherSide) {
  const struct {
    std::vector<std::pair<int, bool>> keys;
    Modifiers held;
  } cases[] = {
      {{}, {}},
      {{{0xA0, true}}, {true, false, false}},
      {{{0xA0, true}, {0xA0, false}}, {}},
      // Both Shift keys down, one let go: Shift is still held.
      {{{0xA0, true}, {0xA1, true}, {0xA0, false}}, {true, false, false}},
      {{{0x11, true}, {0xA5, true}}, {false, true, true}},
      {{{0xA2, true}, {0x57, true}, {0xA4, true}, {0xA4, false}}, {false, true, false}},
      // A release of a key never pressed changes nothing.
      {{{0x12, false}}, {}},
  };
  for (const auto& c : cases) {
    HeldModifiers held;
    for (auto [vk, pressed] : c.keys) held.note(vk, pressed);
    EXPECT_EQ(held.held(), c.held) << c.keys.size();
  }
}

}  // namespace
}  // namespace quillane
