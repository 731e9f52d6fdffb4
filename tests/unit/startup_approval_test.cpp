#include "shared/startup_approval.h"

#include <gtest/gtest.h>

#include "fakes/fake_registry.h"

namespace quillane {
namespace {

using testing::FakeRegistry;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// 03, three zeroes and the FILETIME of the change: what Task Manager writes when the entry is switched off.
const std::string kSwitchedOff = bytes({0x03, 0, 0, 0, 0x5a, 0x1b, 0x9c, 0x3e, 0x2f, 0x71, 0xd9, 0x01});
const std::string kEnabled = bytes({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

TEST(StartupApproval, TheBytesSayWhetherWindowsStartsTheEntry) {
  const struct {
    const char* what;
    std::optional<std::string> data;
    bool on;
  } cases[] = {
      {"no value", std::nullopt, true},
      {"02 and zeroes", kEnabled, true},
      {"06 and zeroes", bytes({0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), true},
      {"03 and the time of the change", kSwitchedOff, false},
      {"03 and zeroes", bytes({0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
      {"07 and zeroes", bytes({0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
      {"00 and zeroes", std::string(12, '\0'), false},
      {"02 with a byte set further on", bytes({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}), false},
      {"02 and zeroes, 4 bytes", bytes({0x02, 0, 0, 0}), false},
      {"02 and zeroes, 13 bytes", bytes({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
      {"an empty value", std::string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(startup_entry_on(c.data), c.on) << c.what;
}

TEST(StartupApproval, OnlyASwitchedOffEntryOfThatNameIsSwitchedOn) {
  const struct {
    const char* what;
    std::optional<std::string> ours;
    std::optional<std::string> expected_line;
  } cases[] = {
      {"switched off", kSwitchedOff,
       "The autostart entry \"Quillane\" was switched off in the Startup apps list; switched it on again"},
      {"enabled", kEnabled, std::nullopt},
      {"never switched", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeRegistry registry;
    if (c.ours) registry.set_binary(kStartupApprovedKey, "Quillane", *c.ours);
    registry.set_binary(kStartupApprovedKey, "ShopTimer", kSwitchedOff);

    EXPECT_EQ(switch_startup_entry_on(registry, "Quillane"), c.expected_line) << c.what;
    const bool switched = c.expected_line.has_value();
    EXPECT_EQ(registry.user_value_bytes(kStartupApprovedKey, "Quillane"), switched ? std::nullopt : c.ours)
        << c.what;
    EXPECT_EQ(registry.deletes(), switched ? 1 : 0) << c.what;
    EXPECT_EQ(registry.user_value_bytes(kStartupApprovedKey, "ShopTimer"), kSwitchedOff) << c.what;
  }
}

TEST(StartupApproval, AnEntryThatCannotBeSwitchedOnIsOneLineAndStaysAsItWas) {
  FakeRegistry registry;
  registry.set_binary(kStartupApprovedKey, "Quillane", kSwitchedOff);
  registry.deny(kStartupApprovedKey);
  EXPECT_EQ(
      switch_startup_entry_on(registry, "Quillane"),
      "The autostart entry \"Quillane\" is switched off in the Startup apps list and could not be switched "
      "on again");
  EXPECT_EQ(registry.user_value_bytes(kStartupApprovedKey, "Quillane"), kSwitchedOff);
}

}  // namespace
}  // namespace quillane
