#include "setup/pcsettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "fakes/fake_platform.h"
#include "shared/localfiles.h"

namespace quillane {
namespace {

using testing::DiagCapture;
using testing::FakePlatform;

const std::string kDir = "C:\\Users\\operator\\AppData\\Roaming\\Quillane";
const std::string kSettings = kDir + "\\pcsettings.json";

class FakePCSettingsView final : public PCSettingsView {
 public:
  void show(SettingList list, const std::string& text) override { shown[list] = text; }
  std::map<SettingList, std::string> shown;
};

std::size_t index_of(SettingList list, const std::string& entry) {
  const auto& entries = PCSettings::entries(list);
  auto it = std::find(entries.begin(), entries.end(), entry);
  EXPECT_NE(it, entries.end()) << entry;
  return static_cast<std::size_t>(it - entries.begin());
}

class PCSettingsTest : public ::testing::Test {
 protected:
  // The settings file as found when the panel is built; no value: none.
  std::unique_ptr<PCSettings> build(const std::optional<std::string>& file) {
    EXPECT_TRUE(fake.files.create_directories(kDir + "\\Macros"));
    if (file) fake.files.put(kSettings, *file);
    return std::make_unique<PCSettings>(gv, pf);
  }
  static std::vector<std::string> all_shown(const PCSettings& panel) {
    std::vector<std::string> texts;
    for (auto list : {SettingList::fps, SettingList::quality, SettingList::max, SettingList::from_hour,
                      SettingList::to_hour, SettingList::shutdown})
      texts.push_back(panel.shown(list));
    return texts;
  }

  FakePlatform fake;
  const Platform& pf = fake.platform;
  GlobalVars gv{fake.clock.now()};
  FakePCSettingsView view;
};

TEST_F(PCSettingsTest, TheListsOfferTheirEntries) {
  EXPECT_EQ(PCSettings::entries(SettingList::fps), (std::vector<std::string>{"2", "4", "8", "12"}));
  EXPECT_EQ(PCSettings::entries(SettingList::quality), (std::vector<std::string>{"LOW", "MEDIUM"}));
  EXPECT_EQ(PCSettings::entries(SettingList::max).front(), "20");
  EXPECT_EQ(PCSettings::entries(SettingList::max).back(), "100");
  EXPECT_EQ(PCSettings::entries(SettingList::max).size(), 9u);
  const auto& hours = PCSettings::entries(SettingList::from_hour);
  ASSERT_EQ(hours.size(), 24u);
  EXPECT_EQ((std::vector<std::string>{hours[0], hours[1], hours[11], hours[12], hours[13], hours[23]}),
            (std::vector<std::string>{"12 AM", "1 AM", "11 AM", "12 PM", "1 PM", "11 PM"}));
  EXPECT_EQ(PCSettings::entries(SettingList::to_hour), hours);
  EXPECT_EQ(PCSettings::entries(SettingList::shutdown),
            (std::vector<std::string>{"Never", "5 Minutes", "10 Minutes", "15 Minutes", "20 Minutes",
                                      "25 Minutes", "30 Minutes"}));
}

// Every file as found at building: what the lists show, and whether it was reported as unreadable. A file
// that cannot be read shows the initial values in one diagnostic line; building never writes.
TEST_F(PCSettingsTest, TheListsShowWhatWasLoaded) {
  const std::vector<std::string> initial{"8", "LOW", "100", "12 AM", "12 AM", "Never"};
  const struct {
    const char* name;
    std::optional<std::string> file;
    std::vector<std::string> shown;
    bool unreadable;
  } cases[] = {
      {"no file: the initial values", std::nullopt, initial, false},
      {"MEDIUM caps the rate at loading",
       R"({"screenshotfps": "12", "maxvolume": "80", "screenshotquality": 40, "automaticshutdown": "10 Minutes", "volumeschedule": "9 PM - 6 AM"})",
       {"4", "MEDIUM", "80", "9 PM", "6 AM", "10 Minutes"},
       false},
      {"values that are no entries are shown as they are",
       R"({"screenshotfps": 6, "maxvolume": 150, "screenshotquality": 10, "automaticshutdown": "45 Minutes", "volumeschedule": "1 AM - 2 AM"})",
       {"6", "LOW", "150", "1 AM", "2 AM", "45 Minutes"},
       false},
      {"not JSON", "not json", initial, true},
      {"a rate that is no number", R"({"screenshotfps": "fast"})", initial, true},
      {"a schedule that is no range", R"({"volumeschedule": "all day"})", initial, true},
      {"a shutdown that is no text", R"({"maxvolume": 50, "automaticshutdown": 5})", initial, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fresh;
    GlobalVars state{fresh.clock.now()};
    ASSERT_TRUE(fresh.files.create_directories(kDir));
    if (c.file) fresh.files.put(kSettings, *c.file);
    DiagCapture diags;
    PCSettings panel(state, fresh.platform);
    EXPECT_EQ(all_shown(panel), c.shown);
    EXPECT_EQ(diags.lines().size(), c.unreadable ? 1u : 0u);
    EXPECT_EQ(fresh.files.writes(kSettings), 0);
    if (c.file) {
      EXPECT_EQ(fresh.files.get(kSettings), *c.file);
    }
  }
}

// Each step is a choice on the panel as the previous steps left it, with the other lists' texts it changes
// and the whole file written after it.
TEST_F(PCSettingsTest, EveryChoiceWritesTheWholeFileWithTheCoupling) {
  auto panel = build(std::nullopt);
  const struct {
    SettingList list;
    const char* entry;
    std::map<SettingList, std::string> other_lists;
    const char* file;
  } steps[] = {
      {SettingList::quality,
       "MEDIUM",
       {{SettingList::fps, "4"}},
       R"({"screenshotfps": 4, "maxvolume": 100, "screenshotquality": 40, "automaticshutdown": "Never", "volumeschedule": "12 AM - 12 AM"})"},
      {SettingList::fps,
       "2",
       {{SettingList::quality, "MEDIUM"}},
       R"({"screenshotfps": "2", "maxvolume": 100, "screenshotquality": 40, "automaticshutdown": "Never", "volumeschedule": "12 AM - 12 AM"})"},
      {SettingList::fps,
       "8",
       {{SettingList::quality, "LOW"}},
       R"({"screenshotfps": "8", "maxvolume": 100, "screenshotquality": 20, "automaticshutdown": "Never", "volumeschedule": "12 AM - 12 AM"})"},
      {SettingList::fps,
       "12",
       {{SettingList::quality, "LOW"}},
       R"({"screenshotfps": "12", "maxvolume": 100, "screenshotquality": 20, "automaticshutdown": "Never", "volumeschedule": "12 AM - 12 AM"})"},
      {SettingList::quality,
       "MEDIUM",
       {{SettingList::fps, "4"}},
       R"({"screenshotfps": 4, "maxvolume": 100, "screenshotquality": 40, "automaticshutdown": "Never", "volumeschedule": "12 AM - 12 AM"})"},
      {SettingList::fps,
       "4",
       {{SettingList::quality, "MEDIUM"}},
       R"({"screenshotfps": "4", "maxvolume": 100, "screenshotquality": 40, "automaticshutdown": "Never", "volumeschedule": "12 AM - 12 AM"})"},
      {SettingList::fps,
       "12",
       {{SettingList::quality, "LOW"}},
       R"({"screenshotfps": "12", "maxvolume": 100, "screenshotquality": 20, "automaticshutdown": "Never", "volumeschedule": "12 AM - 12 AM"})"},
      {SettingList::quality,
       "LOW",
       {{SettingList::fps, "12"}},
       R"({"screenshotfps": 12, "maxvolume": 100, "screenshotquality": 20, "automaticshutdown": "Never", "volumeschedule": "12 AM - 12 AM"})"},
      {SettingList::max,
       "80",
       {},
       R"({"screenshotfps": 12, "maxvolume": "80", "screenshotquality": 20, "automaticshutdown": "Never", "volumeschedule": "12 AM - 12 AM"})"},
      {SettingList::to_hour,
       "6 AM",
       {},
       R"({"screenshotfps": 12, "maxvolume": "80", "screenshotquality": 20, "automaticshutdown": "Never", "volumeschedule": "12 AM - 6 AM"})"},
      {SettingList::from_hour,
       "9 PM",
       {},
       R"({"screenshotfps": 12, "maxvolume": "80", "screenshotquality": 20, "automaticshutdown": "Never", "volumeschedule": "9 PM - 6 AM"})"},
      {SettingList::shutdown,
       "15 Minutes",
       {},
       R"({"screenshotfps": 12, "maxvolume": "80", "screenshotquality": 20, "automaticshutdown": "15 Minutes", "volumeschedule": "9 PM - 6 AM"})"},
      // The entry already shown is written again.
      {SettingList::shutdown,
       "15 Minutes",
       {},
       R"({"screenshotfps": 12, "maxvolume": "80", "screenshotquality": 20, "automaticshutdown": "15 Minutes", "volumeschedule": "9 PM - 6 AM"})"},
  };
  int writes = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string("choosing ") + step.entry);
    view.shown.clear();
    panel->choose(step.list, index_of(step.list, step.entry), view);
    EXPECT_EQ(view.shown, step.other_lists);
    EXPECT_EQ(fake.files.get(kSettings), step.file);
    EXPECT_EQ(fake.files.writes(kSettings), ++writes);
    EXPECT_EQ(panel->shown(step.list), step.entry);
  }
  // The service reads the file back as the panel left it.
  GlobalVars service{0};
  loadpcsettings(service, pf);
  EXPECT_EQ(service.screenshotquality, 20);
  EXPECT_EQ(service.volumeschedule.get(), "9 PM - 6 AM");
}

// A stored quality below 20 shows "LOW" and stays until an FPS above 4 or a quality is chosen.
TEST_F(PCSettingsTest, AQualityBelowTheEntriesStaysUntilItIsReplaced) {
  auto panel = build(R"({"screenshotfps": 2, "screenshotquality": 10})");
  EXPECT_EQ(panel->shown(SettingList::quality), "LOW");
  panel->choose(SettingList::fps, index_of(SettingList::fps, "4"), view);
  EXPECT_EQ(gv.screenshotquality, 10);
  panel->choose(SettingList::fps, index_of(SettingList::fps, "8"), view);
  EXPECT_EQ(gv.screenshotquality, 20);
}

TEST_F(PCSettingsTest, AFileThatCannotBeWrittenKeepsTheChoiceAndTheOldFile) {
  auto panel = build(R"({"maxvolume": 50})");
  fake.files.make_unwritable(kSettings);
  DiagCapture diags;
  panel->choose(SettingList::max, index_of(SettingList::max, "90"), view);
  EXPECT_EQ(panel->shown(SettingList::max), "90");
  EXPECT_EQ(fake.files.get(kSettings), R"({"maxvolume": 50})");
  EXPECT_EQ(diags.lines(), std::vector<std::string>{"Cannot write " + kSettings});
  EXPECT_TRUE(fake.dialogs.shown.empty());

  // An index beyond the entries is no choice.
  panel->choose(SettingList::max, 9, view);
  EXPECT_EQ(panel->shown(SettingList::max), "90");
}

TEST(CheckQuality, ConvertsNamesAndNumbers) {
  EXPECT_EQ(checkquality("LOW"), 20);
  EXPECT_EQ(checkquality("MEDIUM"), 40);
  for (auto [quality, name] :
       {std::pair{std::int64_t{1}, "LOW"}, {20, "LOW"}, {39, "LOW"}, {40, "MEDIUM"}, {90, "MEDIUM"}})
    EXPECT_EQ(checkquality(quality), name) << quality;
}

}  // namespace
}  // namespace quillane
