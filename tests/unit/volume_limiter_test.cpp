#include "shared/volume_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/fake_service.h"
#include "shared/failure.h"

namespace quillane {
namespace {

using testing::DiagCapture;
using testing::FakePlatform;
using testing::StopLoop;

LocalTime at(int hour, int minute, int second, int millisecond = 0) {
  LocalTime t;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.millisecond = millisecond;
  return t;
}

TEST(IsTimeBetween, FollowsTheScheduleToTheInstantTheEndHourBegins) {
  const struct {
    const char* schedule;
    LocalTime now;
    bool inside;
  } cases[] = {
      // Equal texts: all day.
      {"12 AM - 12 AM", at(0, 0, 0), true},
      {"12 AM - 12 AM", at(13, 30, 0), true},
      {"12 AM - 12 AM", at(23, 59, 59, 999), true},
      {"5 PM - 5 PM", at(3, 0, 0), true},
      {"8 AM - 5 PM", at(8, 0, 0), true},
      {"8 AM - 5 PM", at(16, 59, 59), true},
      {"8 AM - 5 PM", at(16, 59, 59, 999), true},
      {"8 AM - 5 PM", at(17, 0, 0), true},
      {"8 AM - 5 PM", at(17, 0, 0, 1), false},
      {"8 AM - 5 PM", at(17, 0, 0, 500), false},
      {"8 AM - 5 PM", at(7, 59, 59), false},
      {"8 AM - 5 PM", at(7, 59, 59, 999), false},
      // Past midnight.
      {"10 PM - 6 AM", at(23, 0, 0), true},
      {"10 PM - 6 AM", at(22, 0, 0), true},
      {"10 PM - 6 AM", at(0, 0, 0), true},
      {"10 PM - 6 AM", at(5, 59, 59), true},
      {"10 PM - 6 AM", at(6, 0, 0), true},
      {"10 PM - 6 AM", at(6, 0, 1), false},
      {"10 PM - 6 AM", at(21, 59, 59), false},
      {"10 PM - 6 AM", at(12, 0, 0), false},
      {"12 AM - 11 PM", at(0, 0, 0), true},
      {"12 AM - 11 PM", at(22, 59, 59), true},
      {"12 AM - 11 PM", at(23, 0, 0, 1), false},
      {"12 AM - 11 PM", at(23, 59, 59), false},
      {"12 PM - 1 PM", at(12, 30, 0), true},
      {"12 PM - 1 PM", at(11, 59, 59), false},
      {"11 AM - 12 PM", at(12, 0, 0), true},
      {"11 AM - 12 PM", at(12, 0, 1), false},
      // Texts that differ for one hour: from start to end, that is one instant.
      {"1 AM - 01 AM", at(1, 0, 0), true},
      {"1 AM - 01 AM", at(1, 0, 0, 1), false},
      {"8 am - 5 pm", at(12, 0, 0), true},
      // Pieces after the second are ignored.
      {"8 AM - 5 PM - 9 PM", at(18, 0, 0), false},
      {"8 AM - 5 PM - 9 PM", at(9, 0, 0), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_time_between(c.schedule, c.now), c.inside)
        << c.schedule << " at " << c.now.hour << ":" << c.now.minute << ":" << c.now.second << "."
        << c.now.millisecond;
  }
}

TEST(IsTimeBetween, AMalformedScheduleIsAFailureNamingIt) {
  for (const char* schedule : {"", "8 AM-5 PM", "8 AM to 5 PM", "8 AM - ", " - 5 PM", "0 AM - 5 PM",
                               "13 PM - 5 PM", "8 AM - 5 P", "8AM - 5PM", "8 AM - 5 PMX", "8  AM - 5 PM",
                               "123 AM - 5 PM", "8 AM - 17:00", "eight AM - 5 PM", "8 AM -  5 PM"}) {
    try {
      (void)is_time_between(schedule, at(12, 0, 0));
      ADD_FAILURE() << "accepted \"" << schedule << "\"";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find(std::string("\"") + schedule + "\""), std::string::npos)
          << f.what();
    }
  }
  // Both ends are parsed before equal texts count as all day.
  EXPECT_THROW((void)is_time_between("noon - noon", at(12, 0, 0)), Failure);
}

// ---- the limiter ------------------------------------------------------------------------------------------

// 12:00:00 UTC, which the fake clock gives as the local time.
constexpr double kNoon = 1'700'000'000.0 - 1'700'000'000 % 86400 + 12 * 3600.0;

struct Limiter {
  FakePlatform fake;
  GlobalVars gv{fake.clock.now()};
  std::unique_ptr<AudioEndpoint> endpoint;

  Limiter() {
    fake.clock.set_wall(kNoon);
    EXPECT_FALSE(fake.audio.open_default_endpoint(endpoint).has_value());
  }
  AudioFailure pass() { return functionvolume_pass(gv, fake.clock, *endpoint); }
};

TEST(FunctionVolume, CorrectsOnlyAVolumeAboveTheMaximumInsideTheSchedule) {
  const struct {
    const char* name;
    SettingValue maxvolume;
    const char* schedule;
    double level;
    std::vector<double> set;
  } cases[] = {
      {"above, inside", SettingValue{std::int64_t{50}}, "8 AM - 5 PM", 0.8, {0.5}},
      {"above, all day", SettingValue{std::int64_t{30}}, "12 AM - 12 AM", 0.31, {0.3}},
      {"above, outside", SettingValue{std::int64_t{50}}, "1 PM - 5 PM", 0.8, {}},
      {"at the maximum", SettingValue{std::int64_t{50}}, "8 AM - 5 PM", 0.5, {}},
      // As the endpoint reads back a level it was set to: a float.
      {"at the maximum in the endpoint's precision",
       SettingValue{std::int64_t{33}},
       "8 AM - 5 PM",
       static_cast<double>(0.33f),
       {}},
      {"just above it", SettingValue{std::int64_t{33}}, "8 AM - 5 PM", 0.331, {0.33}},
      {"below", SettingValue{std::int64_t{50}}, "8 AM - 5 PM", 0.2, {}},
      {"100 never acts", SettingValue{std::int64_t{100}}, "8 AM - 5 PM", 1.0, {}},
      {"a fraction from the set-volume command", SettingValue{37.5}, "8 AM - 5 PM", 0.9, {0.375}},
      {"digit text", SettingValue{std::string("60")}, "8 AM - 5 PM", 0.9, {0.6}},
      // The schedule is tested only above the maximum, so a malformed one does no harm below it.
      {"malformed schedule below the maximum", SettingValue{std::int64_t{50}}, "whenever", 0.4, {}},
  };
  for (const auto& c : cases) {
    Limiter l;
    l.gv.maxvolume.set(c.maxvolume);
    l.gv.volumeschedule.set(c.schedule);
    l.fake.audio.set_level(c.level);
    AudioFailure failure;
    EXPECT_NO_THROW(failure = l.pass()) << c.name;
    EXPECT_EQ(failure, std::nullopt) << c.name;
    EXPECT_EQ(l.fake.audio.levels_set(), c.set) << c.name;
  }
}

TEST(FunctionVolume, ANewMaximumTakesEffectAtTheNextPass) {
  Limiter l;
  l.gv.maxvolume.set(SettingValue{std::int64_t{80}});
  l.fake.audio.set_level(0.7);
  EXPECT_EQ(l.pass(), std::nullopt);
  EXPECT_TRUE(l.fake.audio.levels_set().empty());
  set_system_volume(l.gv, l.fake.audio, 50.0);
  // The user raises it again.
  l.fake.audio.set_level(0.9);
  EXPECT_EQ(l.pass(), std::nullopt);
  EXPECT_EQ(l.fake.audio.levels_set(), (std::vector<double>{0.5, 0.5}));
  EXPECT_DOUBLE_EQ(l.fake.audio.level(), 0.5);
}

TEST(FunctionVolume, TheWorkerKeepsOneEndpointAndPassesEverySecond) {
  FakePlatform fake;
  fake.clock.set_wall(kNoon);
  GlobalVars gv{fake.clock.now()};
  gv.maxvolume.set(SettingValue{std::int64_t{40}});
  int passes = 0;
  fake.clock.on_sleep = [&](double) {
    // The user turns it up between passes.
    fake.audio.set_level(0.9);
    if (++passes == 3) throw StopLoop{};
  };
  fake.audio.set_level(0.9);
  EXPECT_THROW(functionvolume(gv, fake.platform), StopLoop);
  EXPECT_EQ(fake.clock.sleeps(), (std::vector<double>{1.0, 1.0, 1.0}));
  EXPECT_EQ(fake.audio.levels_set(), (std::vector<double>{0.4, 0.4, 0.4}));
  EXPECT_EQ(fake.audio.opens(), 1);
  EXPECT_EQ(fake.audio.open_endpoints(), 0);
}

// Only a malformed schedule or maximum ends the worker.
TEST(FunctionVolume, AMalformedSettingEndsTheWorkerWithOneLineAndReleasesTheEndpoint) {
  const struct {
    const char* name;
    const char* schedule;
    SettingValue maxvolume;
    const char* named;
  } cases[] = {
      {"malformed schedule above the maximum", "8 AM until 5 PM", SettingValue{std::int64_t{50}},
       "8 AM until 5 PM"},
      {"a maximum that is no number", "12 AM - 12 AM", SettingValue{std::string("loud")}, "loud"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.clock.set_wall(kNoon);
    GlobalVars gv{fake.clock.now()};
    gv.volumeschedule.set(c.schedule);
    gv.maxvolume.set(c.maxvolume);
    fake.audio.set_level(0.9);
    // A pass that does not fail goes on to a second pass, which the test does not want to see.
    fake.clock.on_sleep = [&](double) { throw StopLoop{}; };
    DiagCapture diags;
    EXPECT_NO_THROW(functionvolume(gv, fake.platform)) << c.name;
    ASSERT_EQ(diags.lines().size(), 1u) << c.name;
    EXPECT_EQ(diags.lines()[0].rfind("The volume limiter stops: ", 0), 0u) << diags.lines()[0];
    EXPECT_NE(diags.lines()[0].find(c.named), std::string::npos) << diags.lines()[0];
    EXPECT_TRUE(fake.clock.sleeps().empty()) << c.name;
    EXPECT_EQ(fake.audio.open_endpoints(), 0) << c.name;
  }
}

// The worker under a script of what happens to the PC's playback devices: before pass i (from the second
// on) `between[i - 1]` runs; after the last pass the worker is stopped.
struct ScriptedLimiter {
  FakePlatform fake;
  GlobalVars gv{fake.clock.now()};
  DiagCapture diags;

  ScriptedLimiter() {
    fake.clock.set_wall(kNoon);
    gv.maxvolume.set(SettingValue{std::int64_t{40}});
    gv.volumeschedule.set("12 AM - 12 AM");
  }
  void run(std::vector<std::function<void(testing::FakeAudio&)>> between) {
    std::size_t passes = 0;
    fake.clock.on_sleep = [&](double) {
      if (passes == between.size()) throw StopLoop{};
      between[passes++](fake.audio);
    };
    EXPECT_THROW(functionvolume(gv, fake.platform), StopLoop);
  }
};

TEST(FunctionVolume, TheCeilingHoldsOnTheNewDefaultDeviceAndOnTheOldOneBesideIt) {
  ScriptedLimiter l;
  l.fake.audio.set_level(0.9);
  l.run({
      [](testing::FakeAudio& a) { a.plug("Headset", 0.8); },
      // Back to the speakers as the default, which the user turned up meanwhile.
      [](testing::FakeAudio& a) {
        a.set_default("Speakers");
        a.set_level(0.7);
      },
  });
  EXPECT_EQ(l.fake.audio.levels_set(), (std::vector<double>{0.4, 0.4, 0.4}));
  EXPECT_DOUBLE_EQ(l.fake.audio.level_of("Headset"), 0.4);
  EXPECT_DOUBLE_EQ(l.fake.audio.level_of("Speakers"), 0.4);
  EXPECT_TRUE(l.diags.lines().empty());
  // Each device's endpoint is opened once and kept.
  EXPECT_EQ(l.fake.audio.opens(), 2);
  EXPECT_EQ(l.fake.audio.open_endpoints(), 0);
}

// Windows lets a game play on the headset while everything else plays on the speakers (the default): the
// headset is held under the ceiling as well, whichever device the user turns up.
TEST(FunctionVolume, EveryActivePlaybackDeviceIsHeldNotOnlyTheDefault) {
  ScriptedLimiter l;
  l.fake.audio.set_level(0.3);
  l.fake.audio.plug_beside("Headset", 1.0);
  l.run({
      [](testing::FakeAudio& a) { a.set_level_of("Headset", 0.65); },
      [](testing::FakeAudio& a) { a.set_level_of("Speakers", 0.9); },
      [](testing::FakeAudio&) {},
  });
  EXPECT_EQ(l.fake.audio.level(), 0.4);
  EXPECT_EQ(l.fake.audio.level_of("Headset"), 0.4);
  EXPECT_EQ(l.fake.audio.levels_set(), (std::vector<double>{0.4, 0.4, 0.4}));
  EXPECT_TRUE(l.diags.lines().empty());
}

// The list is read again only when the system says a device came or went, not at every pass.
TEST(FunctionVolume, TheDeviceListIsReadWhenItChangesNotAtEveryPass) {
  ScriptedLimiter l;
  l.fake.audio.set_level(0.9);
  std::vector<int> lists;
  const auto read = [&](testing::FakeAudio& a) { lists.push_back(a.lists()); };
  l.run({
      read,
      read,
      read,
      [&](testing::FakeAudio& a) {
        read(a);
        a.plug_beside("Monitor (HDMI)", 0.8);
      },
      read,
      [&](testing::FakeAudio& a) {
        read(a);
        a.unplug("Monitor (HDMI)");
      },
      read,
      read,
  });
  // Before passes 2 to 9; passes 1, 5 and 7 read the list.
  EXPECT_EQ(lists, (std::vector<int>{1, 1, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(l.fake.audio.lists(), 3);
  EXPECT_EQ(l.fake.audio.levels_set(), (std::vector<double>{0.4, 0.4}));
  // The monitor's endpoint went with it.
  EXPECT_EQ(l.fake.audio.opens(), 2);
  EXPECT_EQ(l.fake.audio.open_endpoints(), 0);
}

// Each device has its own line when its ceiling stops holding and when it holds again; the others go on.
TEST(FunctionVolume, ADeviceThatRefusesIsReportedOnItsOwnWhileTheOthersAreHeld) {
  ScriptedLimiter l;
  l.fake.audio.set_level(0.9);
  l.fake.audio.plug_beside("Headset", 0.9);
  l.fake.audio.refuse_sets_on("Headset", true);
  l.run({
      [](testing::FakeAudio& a) { a.set_level_of("Speakers", 0.8); },
      [](testing::FakeAudio& a) { a.refuse_sets_on("Headset", false); },
      [](testing::FakeAudio& a) { a.set_level_of("Speakers", 0.8); },
  });
  EXPECT_EQ(l.fake.audio.level(), 0.4);
  EXPECT_EQ(l.fake.audio.level_of("Headset"), 0.4);
  EXPECT_EQ(l.diags.lines(), (std::vector<std::string>{
                                 "The volume ceiling is not held: \"Headset\": SetMasterVolumeLevelScalar "
                                 "failed: HRESULT 0x80004001; the limiter tries that device again every "
                                 "second",
                                 "The volume ceiling holds again on \"Headset\""}));
  EXPECT_EQ(l.fake.audio.levels_set(), (std::vector<double>{0.4, 0.4, 0.4, 0.4}));
}

TEST(FunctionVolume, AnAudioFailureIsReportedOnceAndTheLimiterGoesOn) {
  using Step = std::function<void(testing::FakeAudio&)>;
  const Step nothing = [](testing::FakeAudio&) {};
  const std::string speakers_failed = "The volume ceiling is not held: \"Speakers\": ";
  const std::string speakers_held = "The volume ceiling holds again on \"Speakers\"";
  const std::string devices_failed = "The volume ceiling is not held: ";
  const std::string devices_held = "The volume ceiling holds again on the playback devices";
  const struct {
    const char* name;
    Step at_start;
    std::vector<Step> between;
    // Levels set on the device the ceiling ends on, and that device's name.
    std::vector<double> set;
    const char* device;
    // Each line begins with the first text and holds the second.
    std::vector<std::pair<std::string, std::string>> lines;
  } cases[] = {
      // Nothing plays, so nothing is above the ceiling: no line.
      {"no playback device at start, then one plugged in",
       [](testing::FakeAudio& a) { a.unplug("Speakers"); },
       {nothing, nothing, [](testing::FakeAudio& a) { a.plug("Headset", 0.9); }},
       {0.4},
       "Headset",
       {}},
      {"the only device unplugged, then plugged in again",
       [](testing::FakeAudio& a) { a.plug("Headset", 0.9); },
       {[](testing::FakeAudio& a) { a.unplug("Headset"); }, nothing,
        [](testing::FakeAudio& a) { a.plug("Headset", 0.95); }},
       {0.4, 0.4, 0.4},
       "Headset",
       {}},
      {"reading the level fails for a while",
       [](testing::FakeAudio& a) { a.fail_get = true; },
       {nothing, [](testing::FakeAudio& a) { a.fail_get = false; }},
       {0.4},
       "Speakers",
       {{speakers_failed, "GetMasterVolumeLevelScalar"}, {speakers_held, ""}}},
      {"setting the level fails for a while",
       [](testing::FakeAudio& a) { a.fail_set = true; },
       {nothing, [](testing::FakeAudio& a) { a.fail_set = false; }},
       {0.4},
       "Speakers",
       {{speakers_failed, "SetMasterVolumeLevelScalar"}, {speakers_held, ""}}},
      {"the audio system cannot be opened for a while",
       [](testing::FakeAudio& a) { a.fail_open = true; },
       {nothing, nothing, [](testing::FakeAudio& a) { a.fail_open = false; }},
       {0.4},
       "Speakers",
       {{devices_failed, "CoCreateInstance(MMDeviceEnumerator)"}, {devices_held, ""}}},
      {"the device list cannot be read for a while",
       [](testing::FakeAudio& a) { a.fail_list = true; },
       {nothing, [](testing::FakeAudio& a) { a.fail_list = false; }},
       {0.4},
       "Speakers",
       {{devices_failed, "EnumAudioEndpoints"}, {devices_held, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLimiter l;
    l.fake.audio.set_level(0.9);
    c.at_start(l.fake.audio);
    l.run(c.between);
    EXPECT_EQ(l.fake.audio.levels_set(), c.set);
    EXPECT_DOUBLE_EQ(l.fake.audio.level_of(c.device), 0.4);
    const std::vector<std::string> lines = l.diags.lines();
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const std::string& line = lines[i];
      EXPECT_EQ(line.rfind(c.lines[i].first, 0), 0u) << line;
      EXPECT_NE(line.find(c.lines[i].second), std::string::npos) << line;
    }
    EXPECT_EQ(l.fake.clock.sleeps(), std::vector<double>(c.between.size() + 1, 1.0));
    EXPECT_EQ(l.fake.audio.open_endpoints(), 0);
  }
}

// A maximum below 0 from the settings file is refused by the system at every pass: one line, and the worker
// stays, so that a later set-volume command brings the ceiling back.
TEST(FunctionVolume, AMaximumTheSystemRefusesIsReportedOnceUntilAGoodOneComes) {
  ScriptedLimiter l;
  l.gv.maxvolume.set(SettingValue{std::int64_t{-10}});
  l.fake.audio.set_level(0.9);
  l.run({[](testing::FakeAudio&) {}, [&](testing::FakeAudio& a) { set_system_volume(l.gv, a, 30.0); },
         [](testing::FakeAudio& a) { a.set_level(0.8); }});
  EXPECT_EQ(l.fake.audio.levels_set(), (std::vector<double>{0.3, 0.3}));
  ASSERT_EQ(l.diags.lines().size(), 2u);
  EXPECT_NE(l.diags.lines()[0].find("SetMasterVolumeLevelScalar failed: HRESULT 0x80070057"),
            std::string::npos)
      << l.diags.lines()[0];
  EXPECT_EQ(l.diags.lines()[1], "The volume ceiling holds again on \"Speakers\"");
}

// ---- set volume -------------------------------------------------------------------------------------------

TEST(SetSystemVolume, SetsTheVolumeAndTheMaximumTogether) {
  FakePlatform fake;
  GlobalVars gv{fake.clock.now()};
  DiagCapture diags;
  for (double percentage : {50.0, 0.0, 100.0, 12.5}) {
    set_system_volume(gv, fake.audio, percentage);
    EXPECT_DOUBLE_EQ(fake.audio.level(), percentage / 100.0);
    EXPECT_EQ(gv.maxvolume.get(), SettingValue{percentage});
  }
  EXPECT_TRUE(diags.lines().empty());
  EXPECT_EQ(fake.audio.opens(), 4);
  EXPECT_EQ(fake.audio.open_endpoints(), 0);
}

TEST(SetSystemVolume, ARefusedVolumeStillBecomesTheMaximum) {
  for (bool fail_open : {true, false}) {
    FakePlatform fake;
    GlobalVars gv{fake.clock.now()};
    fake.audio.fail_open = fail_open;
    fake.audio.fail_set = !fail_open;
    fake.audio.set_level(0.8);
    DiagCapture diags;
    set_system_volume(gv, fake.audio, 30.0);
    EXPECT_DOUBLE_EQ(fake.audio.level(), 0.8);
    EXPECT_EQ(gv.maxvolume.get(), SettingValue{30.0});
    ASSERT_EQ(diags.lines().size(), 1u);
    EXPECT_EQ(diags.lines()[0].rfind("The volume could not be set to 30 %: ", 0), 0u) << diags.lines()[0];
    EXPECT_EQ(fake.audio.open_endpoints(), 0);
  }
}

TEST(SetSystemVolume, APercentageOutsideTheRangeChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double percentage : {-1.0, -0.001, 100.5, 150.0, nan, inf, -inf}) {
    FakePlatform fake;
    GlobalVars gv{fake.clock.now()};
    gv.maxvolume.set(SettingValue{std::int64_t{70}});
    fake.audio.set_level(0.6);
    DiagCapture diags;
    set_system_volume(gv, fake.audio, percentage);
    EXPECT_EQ(gv.maxvolume.get(), SettingValue{std::int64_t{70}}) << percentage;
    EXPECT_EQ(fake.audio.opens(), 0) << percentage;
    EXPECT_DOUBLE_EQ(fake.audio.level(), 0.6);
    ASSERT_EQ(diags.lines().size(), 1u) << percentage;
    EXPECT_NE(diags.lines()[0].find("not a percentage from 0 to 100"), std::string::npos) << diags.lines()[0];
  }
}

// After a refused value the limiter still holds the old ceiling.
TEST(SetSystemVolume, ARefusedValueLeavesTheLimiterWorking) {
  Limiter l;
  l.gv.maxvolume.set(SettingValue{std::int64_t{50}});
  DiagCapture diags;
  set_system_volume(l.gv, l.fake.audio, -20.0);
  l.fake.audio.set_level(0.9);
  EXPECT_EQ(l.pass(), std::nullopt);
  EXPECT_EQ(l.fake.audio.levels_set(), std::vector<double>{0.5});
}

}  // namespace
}  // namespace quillane
