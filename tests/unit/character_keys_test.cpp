#include "platform/character_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "fakes/fake_keyboard_layout.h"

namespace quillane {
namespace {

constexpr int kShift = 0x10, kControl = 0x11, kMenu = 0x12, kLShift = 0xA0, kRShift = 0xA1, kLControl = 0xA2;

// The modifiers a run holds, from the codes it pressed.
HeldModifiers holding(std::vector<int> codes) {
  HeldModifiers held;
  for (int vk : codes) held.note(vk, true);
  return held;
}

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
  const LayoutKey one{0x31, 0x02, {}};
  const LayoutKey bang{0x31, 0x02, {true, false, false}};
  const LayoutKey euro{0x45, 0x12, {false, true, true}};
  const std::vector<int> ctrl{kControl};
  const std::vector<int> shift{kShift};
  const struct {
    const char* what;
    LayoutKey key;
    bool up;
    std::vector<int> held;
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
      {"w with Shift held lets it up around the key and down again",
       w,
       false,
       shift,
       {{kShift, 0, true}, {0x57, 0x11, false}, {kShift, 0, false}}},
      {"both Shift keys held are both let up and put back",
       one,
       false,
       {kLShift, kRShift},
       {{kLShift, 0, true},
        {kRShift, 0, true},
        {0x31, 0x02, false},
        {kRShift, 0, false},
        {kLShift, 0, false}}},
      {"a shortcut keeps the Shift the run holds", c, false, {kLControl, kLShift}, {{0x43, 0x2E, false}}},
      {"AltGr as Ctrl and Alt, released in the opposite order",
       euro,
       false,
       {},
       {{kControl, 0, false}, {kMenu, 0, false}, {0x45, 0x12, false}, {kMenu, 0, true}, {kControl, 0, true}}},
      {"AltGr with Ctrl held adds Alt only",
       euro,
       false,
       ctrl,
       {{kMenu, 0, false}, {0x45, 0x12, false}, {kMenu, 0, true}}},
      {"a release is the key alone", bang, true, {}, {{0x31, 0x02, true}}},
      {"a release with Shift held is the key alone too", w, true, shift, {{0x57, 0x11, true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(character_strokes(c.key, c.up, holding(c.held)), c.strokes) << c.what;
}

// What is planned for a character, with the lock keys, the input method and the run's modifiers as they are
// at the moment it is played; no key means it goes in as Unicode.
TEST(PlanCharacter, TypesTheCharacterOfTheFileWhateverTheLocksAre) {
  const auto layout = testing::FakeKeyboardLayout::us_with_altgr();
  const Modifiers none{}, shift{true, false, false}, altgr{false, true, true};
  const LockState off{false, true}, caps{true, true}, num_off{false, false};
  const Modifiers ctrl_held{false, true, false}, shift_held{true, false, false};
  auto at = [](LockState locks, bool input_method_open = false, Modifiers held = {}) {
    return TypingState{locks, input_method_open, held};
  };
  auto key = [](int vk, int scan, Modifiers needs, bool cased) {
    return std::optional<LayoutKey>(LayoutKey{vk, scan, needs, cased});
  };
  const struct {
    const char* what;
    char32_t character;
    TypingState state;
    std::optional<LayoutKey> planned;
  } cases[] = {
      {"w", U'w', at(off), key(0x57, 0x11, none, true)},
      {"w under Caps Lock takes Shift", U'w', at(caps), key(0x57, 0x11, shift, true)},
      {"W", U'W', at(off), key(0x57, 0x11, shift, true)},
      {"W under Caps Lock is the key alone", U'W', at(caps), key(0x57, 0x11, none, true)},
      {"W under Caps Lock with Shift held: none (the strokes let it up)", U'W', at(caps, false, shift_held),
       key(0x57, 0x11, none, true)},
      {"a digit does not care for Caps Lock", U'1', at(caps), key(0x31, 0x02, none, false)},
      {"nor does its shifted sign", U'!', at(caps), key(0x31, 0x02, shift, false)},
      {"a letter of its own keeps to the layout's Caps Lock", U'\u00E4', at(caps),
       key(0xDE, 0x28, shift, true)},
      {"c with Ctrl held is the shortcut's key under Caps Lock", U'c', at(caps, false, ctrl_held),
       key(0x43, 0x2E, none, true)},
      {"C with Ctrl held is the same key (its Shift is left out later)", U'C', at(caps, false, ctrl_held),
       key(0x43, 0x2E, shift, true)},
      {"an AltGr character is left as it is under Caps Lock", U'\u20AC', at(caps),
       key(0x45, 0x12, altgr, false)},
      {"@ on AltGr", U'@', at(off), key(0x51, 0x10, altgr, false)},
      {"a key whose Caps Lock level is another character goes in as Unicode", U'\u00FC', at(caps),
       std::nullopt},
      {"the same key without Caps Lock is a key", U'\u00FC', at(off), key(0xBA, 0x1A, none, false)},
      {"a keypad key with Num Lock on", U',', at(off), key(0x6E, 0x53, none, false)},
      {"a keypad key with Num Lock off is a cursor key: Unicode", U',', at(num_off), std::nullopt},
      {"a character no key types", U'\u00DF', at(off), std::nullopt},
      {"beyond UTF-16's single units", U'\U0001F600', at(off), std::nullopt},
      {"an open input method takes Unicode", U'w', at(off, true), std::nullopt},
      {"and a capital too", U'W', at(caps, true), std::nullopt},
      {"but a shortcut stays its key", U'c', at(off, true, ctrl_held), key(0x43, 0x2E, none, true)},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_character(c.character, layout, c.state), c.planned) << c.what;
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
