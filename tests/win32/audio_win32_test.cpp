// Core Audio under Wine: the default playback endpoint resolves and reads, while its volume Set is a stub
// that fails, which makes this the place to prove the limiter's failure path on the real API.
#include <gtest/gtest.h>
#include <windows.h>
// COM and Toolhelp follow windows.h.
#include <objbase.h>
#include <tlhelp32.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/diag_capture.h"
#include "platform/audio.h"
#include "shared/volume_limiter.h"
#include "win32_platform.h"
#include "win32_test_support.h"

namespace quillane {
namespace {

using testing::next_handle_value;
using testing::thread_count;

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Whether COM is initialised on the calling thread: a first CoInitializeEx gives S_OK, a repeated one
// S_FALSE. Leaves the thread as it found it.
bool com_initialised_here() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr == S_FALSE;
}

void expect_level_readable(AudioEndpoint& endpoint) {
  double level = -1.0;
  AudioFailure failure = endpoint.master_volume(level);
  ASSERT_FALSE(failure.has_value()) << *failure;
  EXPECT_GE(level, 0.0);
  EXPECT_LE(level, 1.0);
}

TEST(Win32Audio, ResolvesTheDefaultEndpointAndReadsItsLevelThenReleasesCom) {
  std::thread([] {
    std::unique_ptr<Audio> audio = Audio::Create();
    {
      std::unique_ptr<AudioEndpoint> endpoint;
      AudioFailure failure = audio->open_default_endpoint(endpoint);
      ASSERT_FALSE(failure.has_value()) << *failure;
      ASSERT_NE(endpoint, nullptr);
      EXPECT_TRUE(com_initialised_here());
      expect_level_readable(*endpoint);
    }
    EXPECT_FALSE(com_initialised_here());
  }).join();
}

TEST(Win32Audio, RepeatedOpeningsLeaveNoHandleOrComBehind) {
  std::thread([] {
    std::unique_ptr<Audio> audio = Audio::Create();
    auto open_and_read = [&] {
      std::unique_ptr<AudioEndpoint> endpoint;
      ASSERT_FALSE(audio->open_default_endpoint(endpoint).has_value());
      double level = 0.0;
      ASSERT_FALSE(endpoint->master_volume(level).has_value());
    };
    // The first openings load the audio driver and its threads for the process.
    for (int i = 0; i < 3; ++i) open_and_read();
    std::uintptr_t handle_before = next_handle_value();
    int threads_before = thread_count();
    ASSERT_GT(threads_before, 0);
    for (int i = 0; i < 40; ++i) open_and_read();
    EXPECT_LE(next_handle_value(), handle_before);
    EXPECT_LE(thread_count(), threads_before);
    EXPECT_FALSE(com_initialised_here());
  }).join();
}

// The active playback devices (the null ALSA device under Wine; every enabled output on a PC), each opened by
// its id and read; the watch tells of no change once the list is read, and leaves nothing behind.
TEST(Win32Audio, ListsTheActivePlaybackDevicesAndOpensEachByItsId) {
  std::thread([] {
    std::unique_ptr<Audio> audio = Audio::Create();
    {
      std::unique_ptr<AudioDevices> devices;
      AudioFailure failure = audio->open_devices(devices);
      ASSERT_FALSE(failure.has_value()) << *failure;
      ASSERT_NE(devices, nullptr);
      EXPECT_TRUE(com_initialised_here());
      EXPECT_TRUE(devices->changed()) << "never listed yet";
      std::vector<AudioDevice> listed;
      failure = devices->list(listed);
      ASSERT_FALSE(failure.has_value()) << *failure;
      ASSERT_FALSE(listed.empty());
      EXPECT_FALSE(devices->changed());
      for (const AudioDevice& device : listed) {
        SCOPED_TRACE(device.id);
        EXPECT_FALSE(device.id.empty());
        EXPECT_FALSE(device.name.empty());
        std::unique_ptr<AudioEndpoint> endpoint;
        failure = devices->open(device.id, endpoint);
        ASSERT_FALSE(failure.has_value()) << *failure;
        expect_level_readable(*endpoint);
      }
      std::unique_ptr<AudioEndpoint> none;
      failure = devices->open("{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}", none);
      ASSERT_TRUE(failure.has_value());
      EXPECT_NE(failure->find("GetDevice failed"), std::string::npos) << *failure;
      EXPECT_EQ(none, nullptr);
    }
    EXPECT_FALSE(com_initialised_here());
  }).join();
}

TEST(Win32Audio, RepeatedDeviceWatchesLeaveNoHandleOrThreadBehind) {
  std::thread([] {
    std::unique_ptr<Audio> audio = Audio::Create();
    auto watch_and_list = [&] {
      std::unique_ptr<AudioDevices> devices;
      ASSERT_FALSE(audio->open_devices(devices).has_value());
      std::vector<AudioDevice> listed;
      ASSERT_FALSE(devices->list(listed).has_value());
      for (const AudioDevice& device : listed) {
        std::unique_ptr<AudioEndpoint> endpoint;
        ASSERT_FALSE(devices->open(device.id, endpoint).has_value());
      }
    };
    for (int i = 0; i < 3; ++i) watch_and_list();
    std::uintptr_t handle_before = next_handle_value();
    int threads_before = thread_count();
    for (int i = 0; i < 40; ++i) watch_and_list();
    EXPECT_LE(next_handle_value(), handle_before);
    EXPECT_LE(thread_count(), threads_before);
    EXPECT_FALSE(com_initialised_here());
  }).join();
}

// A thread already in the multithreaded apartment can use the endpoint, and keeps its own COM.
TEST(Win32Audio, WorksOnAThreadThatAlreadyHasComOfAnotherKind) {
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      std::unique_ptr<AudioEndpoint> endpoint;
      AudioFailure failure = Audio::Create()->open_default_endpoint(endpoint);
      EXPECT_FALSE(failure.has_value()) << *failure;
    }
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
  }).join();
}

// The real clock's time, with a sleep that ends the worker after a few passes instead of pausing.
class PassCountingClock final : public Clock {
 public:
  struct Stop {};
  explicit PassCountingClock(Clock& real, int passes) : real_(real), left_(passes) {}
  double now() const override { return real_.now(); }
  LocalTime local_time() const override { return real_.local_time(); }
  double monotonic() const override { return real_.monotonic(); }
  void sleep(double) override {
    if (--left_ == 0) throw Stop{};
  }

 private:
  Clock& real_;
  int left_;
};

TEST(Win32Audio, TheLimiterReportsARefusedVolumeOnceAndKeepsTrying) {
  if (!under_wine()) GTEST_SKIP() << "only Wine's endpoint refuses every volume change";
  testing::Win32Platform system;
  PassCountingClock clock(*system.clock, 3);
  const Platform& platform = system.platform;
  Platform counted{clock,           platform.environment, platform.files,     platform.http,
                   platform.crypto, platform.dialogs,     platform.websocket, platform.shell,
                   platform.screen, platform.processes,   platform.audio,     platform.idle,
                   platform.input,  platform.registry};
  GlobalVars gv(system.clock->now());
  // Wine's endpoint reads 1.0, so a maximum of 50 % all day makes every pass correct it.
  gv.maxvolume.set(SettingValue{std::int64_t{50}});
  gv.volumeschedule.set("12 AM - 12 AM");
  testing::DiagCapture diags;
  bool stopped = false;
  bool com_left = true;
  std::thread([&] {
    try {
      functionvolume(gv, counted);
    } catch (const PassCountingClock::Stop&) {
      stopped = true;
    }
    com_left = com_initialised_here();
  }).join();
  EXPECT_TRUE(stopped) << "the limiter ended by itself";
  ASSERT_EQ(diags.lines().size(), 1u);
  // The one line names the device that refused, by the name the Sound settings show.
  const std::string line = diags.lines()[0];
  EXPECT_EQ(line.rfind("The volume ceiling is not held: \"", 0), 0u) << line;
  EXPECT_NE(line.find("\": SetMasterVolumeLevelScalar failed: HRESULT 0x"), std::string::npos) << line;
  EXPECT_FALSE(com_left);
}

TEST(Win32Audio, SetVolumeReportsTheRefusalAndStillStoresTheMaximum) {
  if (!under_wine()) GTEST_SKIP() << "only Wine's endpoint refuses every volume change";
  testing::Win32Platform system;
  GlobalVars gv(system.clock->now());
  testing::DiagCapture diags;
  set_system_volume(gv, *system.audio, 40.0);
  ASSERT_EQ(diags.lines().size(), 1u);
  EXPECT_NE(diags.lines()[0].find("SetMasterVolumeLevelScalar"), std::string::npos) << diags.lines()[0];
  EXPECT_EQ(gv.maxvolume.get(), SettingValue{40.0});
  EXPECT_FALSE(com_initialised_here());
}

}  // namespace
}  // namespace quillane
