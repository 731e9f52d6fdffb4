#include "shared/localfiles.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "shared/failure.h"

namespace quillane {
namespace {

using testing::DiagCapture;
using testing::FakePlatform;

const std::string kAppData = "C:\\Users\\operator\\AppData\\Roaming";
const std::string kDir = kAppData + "\\Quillane";
const std::string kMacros = kDir + "\\Macros";
const std::string kConfig = kDir + "\\config.json";
const std::string kSettings = kDir + "\\pcsettings.json";
const std::string kTemp = kDir + "\\temp.json";

class LocalFilesTest : public ::testing::Test {
 protected:
  FakePlatform fake;
  const Platform& pf = fake.platform;
  GlobalVars gv{fake.clock.now()};
};

// ---- program data directory -------------------------------------------------------------------------------

TEST_F(LocalFilesTest, CreatesTheDirectoryAndItsMacrosFolder) {
  EXPECT_EQ(create_program_directory_in_appdata(gv, pf), kDir);
  EXPECT_TRUE(fake.files.directory_exists(kDir));
  EXPECT_TRUE(fake.files.directory_exists(kMacros));
  EXPECT_EQ(gv.macros_dir.get(), kMacros);
  // Existing directories are no failure.
  EXPECT_EQ(create_program_directory_in_appdata(gv, pf), kDir);
  // What a crashed write left behind goes each time the folders are prepared.
  EXPECT_EQ(fake.files.swept(), (std::vector<std::string>{kDir, kMacros, kDir, kMacros}));
}

TEST_F(LocalFilesTest, DirectoryFailuresReportAndKeepTheMacrosPath) {
  const struct {
    const char* name;
    bool unset_appdata;
    std::string file_in_the_way;
  } cases[] = {
      {"APPDATA not set", true, ""},
      {"file named Quillane", false, kDir},
      {"file named Macros", false, kMacros},
  };
  for (const auto& c : cases) {
    FakePlatform f;
    GlobalVars g{f.clock.now()};
    g.macros_dir.set("D:\\earlier\\Macros");
    if (c.unset_appdata) f.environment.appdata_value.reset();
    if (!c.file_in_the_way.empty()) f.files.put(c.file_in_the_way, "");
    DiagCapture diags;
    EXPECT_EQ(create_program_directory_in_appdata(g, f.platform), std::nullopt) << c.name;
    EXPECT_EQ(diags.lines().size(), 1u) << c.name;
    EXPECT_EQ(g.macros_dir.get(), "D:\\earlier\\Macros") << c.name;
  }
}

// ---- config.json ------------------------------------------------------------------------------------------

TEST_F(LocalFilesTest, FirstStartWritesTheFirstRunContentAndTheNextStartReadsIt) {
  read_config_at_startup(gv, pf);
  EXPECT_EQ(fake.files.get(kConfig), R"({"pcname": "", "userid": "", "username": "", "token": ""})");
  EXPECT_TRUE(gv.firstrun);
  EXPECT_EQ(gv.whatpcid.get(), "pchash");
  EXPECT_EQ(gv.userhash.get(), "");

  GlobalVars next{fake.clock.now()};
  read_config_at_startup(next, pf);
  EXPECT_FALSE(next.firstrun);
  EXPECT_EQ(next.userhash.get(), "0001");
  EXPECT_EQ(next.username.get(), "");
  EXPECT_EQ(next.pchash.get(), "");
  EXPECT_EQ(next.whatpcid.get(), "ipaddress");
  EXPECT_EQ(fake.files.writes(kConfig), 1);
}

struct IdentityCase {
  const char* name;
  const char* content;
  const char* userhash;
  const char* username;
  const char* pchash;
  const char* whatpcid;
};

const IdentityCase kIdentityCases[] = {
    {"all members", R"({"userhash": "u1", "username": "op", "pchash": "p9", "whatpcid": "pchash"})", "u1",
     "op", "p9", "pchash"},
    {"pchash null", R"({"userhash": "u1", "username": "op", "pchash": null, "whatpcid": "pchash"})", "u1",
     "op", "", "pchash"},
    {"no whatpcid", R"({"userhash": "u1", "username": "op", "pchash": "p9"})", "u1", "op", "p9", "ipaddress"},
    {"no userhash", R"({"username": "op"})", "0001", "op", "", "ipaddress"},
    {"first-run content", R"({"pcname": "", "userid": "", "username": "", "token": ""})", "0001", "", "",
     "ipaddress"},
    {"escaped non-ASCII", R"({"username": "Zo\u00eb \ud83d\ude00"})", "0001", "Zo\xC3\xAB \xF0\x9F\x98\x80",
     "", "ipaddress"},
    {"any layout", "{\r\n  \"userhash\" : \"u2\"\r\n}", "u2", "", "", "ipaddress"},
};

TEST_F(LocalFilesTest, BothConfigReadersApplyTheSameDefaults) {
  for (const auto& c : kIdentityCases) {
    for (bool service : {false, true}) {
      FakePlatform f;
      GlobalVars g{f.clock.now()};
      f.files.put(kConfig, c.content);
      if (service) {
        loadconfig(g, f.platform);
        EXPECT_TRUE(g.firstrun) << c.name << ": the service never touches firstrun";
        EXPECT_EQ(g.config_file_path.get(), kConfig);
        EXPECT_EQ(g.program_dir.get(), kDir);
      } else {
        read_config_at_startup(g, f.platform);
        EXPECT_FALSE(g.firstrun) << c.name;
      }
      std::string who = std::string(c.name) + (service ? " (service)" : " (setup)");
      EXPECT_EQ(g.userhash.get(), c.userhash) << who;
      EXPECT_EQ(g.username.get(), c.username) << who;
      EXPECT_EQ(g.pchash.get(), c.pchash) << who;
      EXPECT_EQ(g.whatpcid.get(), c.whatpcid) << who;
    }
  }
}

TEST_F(LocalFilesTest, LoadconfigWithoutAFileChangesNothing) {
  loadconfig(gv, pf);
  EXPECT_EQ(gv.config_file_path.get(), kConfig);
  EXPECT_EQ(gv.userhash.get(), "");
  EXPECT_EQ(gv.whatpcid.get(), "pchash");
  EXPECT_FALSE(fake.files.file_exists(kConfig));
}

TEST_F(LocalFilesTest, LoadconfigKeepsAKnownProgramDirectory) {
  const std::string elsewhere = "E:\\Data\\Quillane";
  fake.files.put(elsewhere + "\\config.json", R"({"userhash": "from-e"})");
  gv.program_dir.set(elsewhere);
  loadconfig(gv, pf);
  EXPECT_EQ(gv.userhash.get(), "from-e");
  EXPECT_EQ(gv.config_file_path.get(), elsewhere + "\\config.json");
}

TEST_F(LocalFilesTest, MalformedConfigFailsAndKeepsWhatWasAssignedBefore) {
  const struct {
    const char* name;
    const char* content;
    const char* userhash_after;
  } cases[] = {
      {"not JSON", "{\"userhash\": \"u1\"", ""},
      {"half-written", "{\"userhash\": \"u1\", \"user", ""},
      {"array", "[1, 2]", ""},
      {"text", "\"config\"", ""},
      {"empty", "", ""},
      {"username not a text", R"({"userhash": "u1", "username": 5})", "u1"},
  };
  for (const auto& c : cases) {
    for (bool service : {false, true}) {
      FakePlatform f;
      GlobalVars g{f.clock.now()};
      f.files.put(kConfig, c.content);
      if (service) {
        EXPECT_THROW(loadconfig(g, f.platform), Failure) << c.name;
      } else {
        EXPECT_THROW(read_config_at_startup(g, f.platform), Failure) << c.name;
        EXPECT_FALSE(g.firstrun) << c.name;
      }
      EXPECT_EQ(g.userhash.get(), c.userhash_after) << c.name;
      EXPECT_EQ(f.files.get(kConfig), c.content) << c.name << ": a refused file is not rewritten";
    }
  }
}

TEST_F(LocalFilesTest, DeeplyNestedFilesAreRefusedWithTheReason) {
  const std::string deep = R"({"userhash": )" + std::string(20000, '[') + std::string(20000, ']') + "}";
  for (const std::string& file : {kConfig, kSettings}) {
    FakePlatform f;
    GlobalVars g{f.clock.now()};
    f.files.put(file, deep);
    try {
      file == kConfig ? loadconfig(g, f.platform) : loadpcsettings(g, f.platform);
      ADD_FAILURE() << file << " was taken";
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), file + " is JSON nested deeper than 32 levels");
    }
    EXPECT_EQ(g.userhash.get(), "") << file;
  }
}

TEST_F(LocalFilesTest, ReadersFailWithoutTheDirectory) {
  fake.environment.appdata_value.reset();
  DiagCapture diags;
  EXPECT_THROW(loadconfig(gv, pf), Failure);
  EXPECT_EQ(gv.program_dir.get(), std::nullopt);
  EXPECT_THROW(loadpcsettings(gv, pf), Failure);
  EXPECT_THROW(loadtemp(gv, pf), Failure);
  EXPECT_THROW(read_config_at_startup(gv, pf), Failure);
}

TEST_F(LocalFilesTest, UpdateconfigWritesTheArgumentsAndTheRecordsIdentityInOrder) {
  gv.pchash.set("p/9");
  gv.whatpcid.set("ipaddress");
  gv.userhash.set("not-this-one");
  updateconfig(gv, pf, "Zo\xC3\xAB\xF0\x9F\x98\x80", "u\"1");
  EXPECT_EQ(
      fake.files.get(kConfig),
      R"({"userhash": "u\"1", "username": "Zo\u00eb\ud83d\ude00", "pchash": "p/9", "whatpcid": "ipaddress"})");
}

// ---- pcsettings.json --------------------------------------------------------------------------------------

struct SettingsCase {
  const char* name;
  const char* content;  // nullptr: no file
  std::int64_t fps, fpstemp, quality, scale, maxvolume;
  const char* shutdown;
  const char* schedule;
};

TEST_F(LocalFilesTest, LoadpcsettingsAppliesCapsDefaultsAndTheQualityRule) {
  const SettingsCase cases[] = {
      {"no file", nullptr, 8, 8, 20, 40, 100, "Never", "12 AM - 12 AM"},
      {"empty object", "{}", 8, 8, 20, 40, 100, "Never", "12 AM - 12 AM"},
      {"fps text with medium quality", R"({"screenshotfps": "12", "screenshotquality": 40})", 4, 12, 40, 60,
       100, "Never", "12 AM - 12 AM"},
      {"too fast and too good", R"({"screenshotfps": 30, "screenshotquality": 90})", 4, 12, 40, 60, 100,
       "Never", "12 AM - 12 AM"},
      {"fraction dropped, volume not capped", R"({"screenshotfps": 8.9, "maxvolume": 150})", 8, 8, 20, 40,
       150, "Never", "12 AM - 12 AM"},
      {"volume as text", R"({"maxvolume": "80"})", 8, 8, 20, 40, 80, "Never", "12 AM - 12 AM"},
      {"low quality keeps a fast rate", R"({"screenshotfps": 12, "screenshotquality": 20})", 12, 12, 20, 40,
       100, "Never", "12 AM - 12 AM"},
      {"no lower bound", R"({"screenshotfps": 0, "screenshotquality": -5})", 0, 0, -5, 40, 100, "Never",
       "12 AM - 12 AM"},
      {"every member",
       R"({"screenshotfps": 2, "maxvolume": 60, "screenshotquality": 40, "automaticshutdown": "5 Minutes", "volumeschedule": "9 PM - 6 AM"})",
       2, 2, 40, 60, 60, "5 Minutes", "9 PM - 6 AM"},
  };
  for (const auto& c : cases) {
    FakePlatform f;
    GlobalVars g{f.clock.now()};
    if (c.content != nullptr) f.files.put(kSettings, c.content);
    loadpcsettings(g, f.platform);
    EXPECT_EQ(to_json(g.screenshotfps.get()), Json(c.fps)) << c.name;
    EXPECT_EQ(g.screenshotfpstemp, c.fpstemp) << c.name;
    EXPECT_EQ(g.screenshotquality, c.quality) << c.name;
    EXPECT_EQ(g.screenshotscale, c.scale) << c.name;
    EXPECT_EQ(to_json(g.maxvolume.get()), Json(c.maxvolume)) << c.name;
    EXPECT_EQ(g.automaticshutdown.get(), c.shutdown) << c.name;
    EXPECT_EQ(g.volumeschedule.get(), c.schedule) << c.name;
    EXPECT_EQ(g.pc_settings_path.get(), kSettings) << c.name;
  }
}

TEST_F(LocalFilesTest, NoSettingsFileLeavesTheQualityRuleUnapplied) {
  gv.screenshotfps.set(std::int64_t{30});
  loadpcsettings(gv, pf);
  EXPECT_EQ(to_json(gv.screenshotfps.get()), Json(30));
}

TEST_F(LocalFilesTest, RefusedSettingsKeepTheFieldsAssignedBeforeTheFailingOne) {
  const struct {
    const char* name;
    const char* content;
    std::int64_t fps_after, fpstemp_after, maxvolume_after;
  } cases[] = {
      {"not JSON", "{\"screenshotfps\": 4", 8, 8, 100},
      {"array", "[4]", 8, 8, 100},
      {"fps not a number", R"({"screenshotfps": "fast", "maxvolume": 50})", 8, 8, 100},
      {"volume refused after fps", R"({"screenshotfps": 6, "maxvolume": "loud"})", 6, 6, 100},
      {"quality refused after volume", R"({"screenshotfps": 6, "maxvolume": 50, "screenshotquality": [40]})",
       6, 6, 50},
      {"shutdown not a text", R"({"screenshotfps": 6, "maxvolume": 50, "automaticshutdown": 5})", 6, 6, 50},
  };
  for (const auto& c : cases) {
    FakePlatform f;
    GlobalVars g{f.clock.now()};
    f.files.put(kSettings, c.content);
    EXPECT_THROW(loadpcsettings(g, f.platform), Failure) << c.name;
    EXPECT_EQ(to_json(g.screenshotfps.get()), Json(c.fps_after)) << c.name;
    EXPECT_EQ(g.screenshotfpstemp, c.fpstemp_after) << c.name;
    EXPECT_EQ(to_json(g.maxvolume.get()), Json(c.maxvolume_after)) << c.name;
    EXPECT_EQ(g.screenshotscale, 40) << c.name;
  }
}

TEST(Calcfps, CapsTheRateAndSetsTheScaleByQuality) {
  const struct {
    SettingValue fps;
    std::int64_t quality;
    std::int64_t fps_after, scale_after;
  } cases[] = {
      {std::int64_t{12}, 40, 4, 60},
      {std::int64_t{3}, 40, 3, 60},
      {std::int64_t{12}, 39, 12, 40},
      {std::int64_t{30}, 20, 12, 40},
      {std::string("8"), 40, 4, 60},
      {std::string(" 12 "), 20, 12, 40},
      {6.7, 20, 6, 40},
      {std::int64_t{9}, 100, 4, 60},
  };
  for (const auto& c : cases) {
    GlobalVars g{0};
    g.screenshotfps.set(c.fps);
    g.screenshotquality = c.quality;
    calcfps(g);
    EXPECT_EQ(to_json(g.screenshotfps.get()), Json(c.fps_after)) << to_json(c.fps) << " q" << c.quality;
    EXPECT_EQ(g.screenshotscale, c.scale_after) << to_json(c.fps) << " q" << c.quality;
  }
}

TEST(Calcfps, RefusesARateThatIsNotAWholeNumber) {
  GlobalVars g{0};
  g.screenshotfps.set(std::string("fast"));
  EXPECT_THROW(calcfps(g), Failure);
}

TEST_F(LocalFilesTest, UpdatepcsettingsWritesEachFieldInTheKindItHolds) {
  updatepcsettings(gv, pf);
  EXPECT_EQ(
      fake.files.get(kSettings),
      R"({"screenshotfps": 8, "maxvolume": 100, "screenshotquality": 20, "automaticshutdown": "Never", "volumeschedule": "12 AM - 12 AM"})");
  gv.screenshotfps.set(std::string("12"));
  gv.maxvolume.set(50.5);
  gv.screenshotquality = 40;
  gv.automaticshutdown.set("10 Minutes");
  gv.volumeschedule.set("1 PM - 11 PM");
  updatepcsettings(gv, pf);
  EXPECT_EQ(
      fake.files.get(kSettings),
      R"({"screenshotfps": "12", "maxvolume": 50.5, "screenshotquality": 40, "automaticshutdown": "10 Minutes", "volumeschedule": "1 PM - 11 PM"})");
}

// ---- temp.json --------------------------------------------------------------------------------------------

class TempFileTest : public LocalFilesTest {
 protected:
  void SetUp() override { loadconfig(gv, pf); }
};

TEST_F(TempFileTest, MissingFileIsWrittenAndTheNextPassReadsItBack) {
  loadtemp(gv, pf);
  EXPECT_EQ(fake.files.get(kTemp), R"({"reconnectcount": 0, "wsurl": ""})");
  EXPECT_EQ(gv.reconnectcount, 11);
  EXPECT_EQ(gv.temp_file_path.get(), kTemp);
  loadtemp(gv, pf);
  EXPECT_EQ(gv.reconnectcount, 0);
  EXPECT_EQ(fake.files.writes(kTemp), 1);
}

TEST_F(TempFileTest, ReadsTheRememberedRelay) {
  fake.files.put(kTemp, R"({"reconnectcount": 4, "wsurl": "wss://relay2.example:8443/"})");
  loadtemp(gv, pf);
  EXPECT_EQ(gv.reconnectcount, 4);
  EXPECT_EQ(gv.ws_url.get(), "wss://relay2.example:8443/");
  EXPECT_EQ(fake.files.writes(kTemp), 0);
}

TEST_F(TempFileTest, MissingMembersReadAsZeroAndEmpty) {
  gv.reconnectcount = 7;
  gv.ws_url.set("wss://old/");
  fake.files.put(kTemp, "{}");
  loadtemp(gv, pf);
  EXPECT_EQ(gv.reconnectcount, 0);
  EXPECT_EQ(gv.ws_url.get(), "");
}

TEST_F(TempFileTest, EmptyFileChangesNothingAndStaysEmpty) {
  gv.reconnectcount = 3;
  fake.files.put(kTemp, "");
  loadtemp(gv, pf);
  EXPECT_EQ(gv.reconnectcount, 3);
  EXPECT_EQ(fake.files.get(kTemp), "");
  EXPECT_EQ(fake.files.writes(kTemp), 0);
}

TEST_F(TempFileTest, UnreadableContentIsRewrittenFromTheRecord) {
  const std::string deep = R"({"reconnectcount": 2, "wsurl": )" + std::string(20000, '[') + "]}";
  for (const std::string& content :
       {std::string("not json"), std::string("[1]"), std::string("{\"reconnectcount\": 2"),
        std::string(R"({"reconnectcount": "many"})"), std::string(R"({"reconnectcount": 2, "wsurl": 5})"),
        deep}) {
    FakePlatform f;
    GlobalVars g{f.clock.now()};
    loadconfig(g, f.platform);
    g.reconnectcount = 5;
    g.ws_url.set("wss://kept/");
    f.files.put(kTemp, content);
    DiagCapture diags;
    loadtemp(g, f.platform);
    EXPECT_EQ(f.files.get(kTemp), R"({"reconnectcount": 5, "wsurl": "wss://kept/"})") << content;
    EXPECT_EQ(g.reconnectcount, 5) << content;
    EXPECT_EQ(diags.lines().size(), 1u) << content;
  }
}

TEST_F(TempFileTest, AFileThatCannotBeReadIsRewritten) {
  fake.files.put(kTemp, R"({"reconnectcount": 2, "wsurl": "wss://a/"})");
  fake.files.make_unreadable(kTemp);
  DiagCapture diags;
  loadtemp(gv, pf);
  EXPECT_EQ(fake.files.writes(kTemp), 1);
  EXPECT_EQ(gv.reconnectcount, 11);
}

TEST_F(TempFileTest, UpdatetempSetsTheCountPastTheThresholdOnlyWithoutARelay) {
  gv.reconnectcount = 3;
  gv.ws_url.set("wss://relay1.example/");
  updatetemp(gv, pf);
  EXPECT_EQ(fake.files.get(kTemp), R"({"reconnectcount": 3, "wsurl": "wss://relay1.example/"})");
  EXPECT_EQ(gv.reconnectcount, 3);

  gv.ws_url.set("");
  updatetemp(gv, pf);
  EXPECT_EQ(fake.files.get(kTemp), R"({"reconnectcount": 3, "wsurl": ""})");
  EXPECT_EQ(gv.reconnectcount, 11);
}

// ---- writer failures --------------------------------------------------------------------------------------

TEST_F(LocalFilesTest, WritersPassTheirFailureOnAndWriteNothing) {
  fake.files.make_unwritable(kTemp);
  fake.files.make_unwritable(kConfig);
  fake.files.make_unwritable(kSettings);
  EXPECT_THROW(updatetemp(gv, pf), Failure);
  EXPECT_EQ(gv.reconnectcount, 0) << "the count changes only after the file is written";
  EXPECT_THROW(updateconfig(gv, pf, "op", "u1"), Failure);
  EXPECT_THROW(updatepcsettings(gv, pf), Failure);
  EXPECT_THROW(read_config_at_startup(gv, pf), Failure);

  FakePlatform f;
  GlobalVars g{f.clock.now()};
  f.environment.appdata_value.reset();
  DiagCapture diags;
  EXPECT_THROW(updateconfig(g, f.platform, "op", "u1"), Failure);
  EXPECT_THROW(updatepcsettings(g, f.platform), Failure);
  EXPECT_THROW(updatetemp(g, f.platform), Failure);
  EXPECT_FALSE(f.files.file_exists(kConfig));
}

TEST_F(LocalFilesTest, WrittenFilesArePlainAsciiOnOneLine) {
  gv.pchash.set("\xE2\x82\xAC\n");
  gv.ws_url.set("wss://r\xC3\xA9lais.example/");
  updateconfig(gv, pf, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "h");
  updatetemp(gv, pf);
  updatepcsettings(gv, pf);
  for (const auto& path : {kConfig, kTemp, kSettings}) {
    auto text = fake.files.get(path);
    ASSERT_TRUE(text) << path;
    for (unsigned char ch : *text) {
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << path << " holds byte " << int(ch);
    }
  }
}

}  // namespace
}  // namespace quillane
