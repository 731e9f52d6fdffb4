#include "utils/record_file_management.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "shared/failure.h"

namespace quillane {
namespace {

using testing::FakePlatform;

TEST(DumpMacroFile, WritesAnEmptyListAsThreeLines) {
  EXPECT_EQ(dump_macro_file(Json{{"events", Json::array()}}), "{\r\n    \"events\": []\r\n}");
}

TEST(DumpMacroFile, WritesEventsIndentedWithShortestNumbersAndAsciiOnly) {
  Json events = Json::array();
  events.push_back(Json{{"type", "cursorMove"}, {"x", 10}, {"y", -20}, {"timestamp", 0.5}});
  events.push_back(
      Json{{"type", "leftClickEvent"}, {"x", 1}, {"y", 2}, {"timestamp", 1e-05}, {"pressed", true}});
  events.push_back(Json{{"type", "scrollEvent"}, {"dx", 0}, {"dy", -1}, {"timestamp", 0.1}});
  events.push_back(
      Json{{"type", "keyboardEvent"}, {"key", "\xC3\xA9"}, {"timestamp", 2.0}, {"pressed", false}});
  events.push_back(Json{
      {"type", "keyboardEvent"}, {"key", nullptr}, {"timestamp", 0.30000000000000004}, {"pressed", true}});
  const std::string expected =
      "{\r\n"
      "    \"events\": [\r\n"
      "        {\r\n"
      "            \"type\": \"cursorMove\",\r\n"
      "            \"x\": 10,\r\n"
      "            \"y\": -20,\r\n"
      "            \"timestamp\": 0.5\r\n"
      "        },\r\n"
      "        {\r\n"
      "            \"type\": \"leftClickEvent\",\r\n"
      "            \"x\": 1,\r\n"
      "            \"y\": 2,\r\n"
      "            \"timestamp\": 1e-05,\r\n"
      "            \"pressed\": true\r\n"
      "        },\r\n"
      "        {\r\n"
      "            \"type\": \"scrollEvent\",\r\n"
      "            \"dx\": 0,\r\n"
      "            \"dy\": -1,\r\n"
      "            \"timestamp\": 0.1\r\n"
      "        },\r\n"
      "        {\r\n"
      "            \"type\": \"keyboardEvent\",\r\n"
      "            \"key\": \"\\u00e9\",\r\n"
      "            \"timestamp\": 2.0,\r\n"
      "            \"pressed\": false\r\n"
      "        },\r\n"
      "        {\r\n"
      "            \"type\": \"keyboardEvent\",\r\n"
      "            \"key\": null,\r\n"
      "            \"timestamp\": 0.30000000000000004,\r\n"
      "            \"pressed\": true\r\n"
      "        }\r\n"
      "    ]\r\n"
      "}";
  EXPECT_EQ(dump_macro_file(Json{{"events", events}}), expected);
}

// Each interval in the shortest form that reads back as the same value and is the closest of those.
TEST(DumpMacroFile, WritesEachDoubleInItsShortestClosestForm) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-07, "1.5e-07"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.25e100, "1.25e+100"},
      {0.30000000000000004, "0.30000000000000004"},
      {2.5106689453125e-05, "2.5106689453125e-05"},
      {0.022621870040893555, "0.022621870040893555"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(dump_macro_file(Json(value)), text) << text;
}

TEST(MacroNameRule, RefusesPathsDevicesStreamsAndControlCharacters) {
  const std::pair<std::string, bool> cases[] = {
      {"login", true},
      {"my macro", true},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", true},
      {"v1.2", true},
      {"CONSOLE", true},
      {"COM10", true},
      {"LPT0", true},
      {"com1x", true},
      {".", false},
      {"..", false},
      {"a\\b", false},
      {"a/b", false},
      {"..\\..\\config", false},
      {"CON", false},
      {"con", false},
      {"Nul", false},
      {"PRN", false},
      {"AUX", false},
      {"COM1", false},
      {"com9", false},
      {"LPT1", false},
      {"lpt9", false},
      {"AUX.txt", false},
      {"nul.tar.gz", false},
      {"CON .x", false},
      {"COM\xC2\xB9", false},
      {"CONIN$", false},
      {"conout$", false},
      {"a:b", false},
      {"C:", false},
      {"name:stream", false},
      {"tab\there", false},
      {std::string("nul\0x", 5), false},
      {"line\nbreak", false},
      {"ends.", true},
      {"ends ", true},
      {"v2..", true},
      {"CON.", false},
      {"nul ", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_macro_name(name), valid) << name;
}

class RecordFileManagementTest : public ::testing::Test {
 protected:
  RecordFileManagementTest() {
    gv.macros_dir.set(dir);
    EXPECT_TRUE(pf.files.create_directories(dir));
    gv.currentmacro.set(macro_file_path(gv, "typing"));
  }

  const std::string dir = "C:\\Users\\op\\AppData\\Roaming\\Quillane\\Macros";
  FakePlatform pf;
  GlobalVars gv{pf.clock.now()};
  RecordFileManagement files{gv, pf.platform};
};

TEST_F(RecordFileManagementTest, SavesTheEventListToTheChosenFile) {
  EXPECT_EQ(gv.currentmacro.get(), dir + "\\typing.pmr");
  Json list{{"events", Json::array({Json{{"type", "cursorMove"}, {"x", 1}, {"y", 2}, {"timestamp", 0.25}}})}};
  gv.macro_events.set(list);
  files.save_macro();
  EXPECT_EQ(pf.files.get(dir + "\\typing.pmr"), dump_macro_file(list));
}

TEST_F(RecordFileManagementTest, LoadsAnyLayout) {
  const Json expected{
      {"events",
       Json::array({Json{{"type", "keyboardEvent"}, {"key", "a"}, {"timestamp", 0.5}, {"pressed", true}},
                    Json{{"type", "scrollEvent"}, {"dx", 0}, {"dy", 2}, {"timestamp", 1e-05}}})}};
  const std::string layouts[] = {
      dump_macro_file(expected),
      "{\n  \"events\": [\n  {\"type\": \"keyboardEvent\", \"key\": \"\\u0061\", \"timestamp\": 0.5,\n"
      "\"pressed\": true},\n\t{\"type\":\"scrollEvent\",\"dx\":0,\"dy\":2,\"timestamp\":1E-5}]\n}\n",
      "{\"events\":[{\"type\":\"keyboardEvent\",\"key\":\"a\",\"timestamp\":0.5,\"pressed\":true},"
      "{\"type\":\"scrollEvent\",\"dx\":0,\"dy\":2,\"timestamp\":0.00001}]}",
  };
  for (const std::string& text : layouts) {
    gv.macro_events.set(Json{{"events", Json::array()}});
    pf.files.put(gv.currentmacro.get(), text);
    files.load_macro();
    EXPECT_EQ(gv.macro_events.get(), expected) << text;
  }
}

TEST_F(RecordFileManagementTest, FailuresLeaveTheEventListAlone) {
  const Json before{{"events", Json::array({Json{{"type", "cursorMove"}}})}};
  gv.macro_events.set(before);
  // Missing, unreadable, not JSON.
  EXPECT_THROW(files.load_macro(), Failure);
  pf.files.put(gv.currentmacro.get(), "{\"events\": [");
  EXPECT_THROW(files.load_macro(), Failure);
  pf.files.put(gv.currentmacro.get(), "{\"events\": " + std::string(100, '[') + std::string(100, ']') + "}");
  EXPECT_THROW(files.load_macro(), Failure);
  pf.files.make_unreadable(gv.currentmacro.get());
  EXPECT_THROW(files.load_macro(), Failure);
  EXPECT_EQ(gv.macro_events.get(), before);

  pf.files.make_unwritable(gv.currentmacro.get());
  EXPECT_THROW(files.save_macro(), Failure);
  EXPECT_EQ(gv.macro_events.get(), before);
}

// A macro file is read whole and parsed on the connection thread of the service, so a huge one is refused
// before a byte of it is read. 64 MB holds more than an hour of pointer reports at 125 a second.
TEST_F(RecordFileManagementTest, AFileOver64MegabytesIsRefusedUnread) {
  const Json before{{"events", Json::array({Json{{"type", "cursorMove"}}})}};
  const std::string path = gv.currentmacro.get();
  const std::uint64_t limit = 64u * 1024 * 1024;
  gv.macro_events.set(before);
  pf.files.put(path, "{\"events\": []}");
  pf.files.declare_size(path, limit + 1);
  try {
    files.load_macro();
    ADD_FAILURE() << "loaded";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("larger than 64 MB"), std::string::npos) << failure.what();
  }
  EXPECT_EQ(pf.files.reads(path), 0);
  EXPECT_EQ(gv.macro_events.get(), before);

  pf.files.declare_size(path, limit);
  files.load_macro();
  EXPECT_EQ(gv.macro_events.get(), (Json{{"events", Json::array()}}));
}

TEST_F(RecordFileManagementTest, LoadsContentWithoutTestingIt) {
  pf.files.put(gv.currentmacro.get(), "[1, 2]");
  files.load_macro();
  EXPECT_EQ(gv.macro_events.get(), Json::array({1, 2}));
}

}  // namespace
}  // namespace quillane
