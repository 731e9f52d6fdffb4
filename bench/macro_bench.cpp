// The macro engine's hot paths: what the keyboard hook does for every key on the PC (the key text, and the
// append while recording), and how far a playback's length drifts from the recording's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "fakes/fake_keyboard_layout.h"
#include "fakes/fake_platform.h"
#include "macro/macros.h"
#include "macro_workload.h"
#include "platform/character_keys.h"
#include "utils/get_key_pressed.h"

namespace quillane::bench {
namespace {

// Real time for the drift: wall and steady clocks, and real sleeps.
class SteadyClock final : public Clock {
 public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  LocalTime local_time() const override { return {}; }
  double monotonic() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

const KeyEvent kKeys[] = {
    {0x44, false, true, "d"}, {0xA2, false, true, ""},        {0x31, false, true, "!"},
    {98, false, true, "2"},   {231, false, true, "\xC3\xA9"}, {0x0D, false, false, "\r"},
};

void BM_KeyNormalisation(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(getKeyPressed(kKeys[i++ % std::size(kKeys)]));
  }
}
BENCHMARK(BM_KeyNormalisation);

// One key through the keyboard hook's handler while recording: the text, the event and the append under the
// list's lock (the fake hook's own dispatch included). The recording starts afresh every 100000 keys.
void BM_HookAppend(benchmark::State& state) {
  testing::FakePlatform fake;
  GlobalVars gv(fake.clock.now());
  MacroApplication appt(gv, fake.platform);
  Macro& macro = appt.macro_instance();
  macro.start_record();
  std::size_t i = 0;
  for (auto _ : state) {
    fake.input.user_key(kKeys[i % std::size(kKeys)]);
    if (++i % 100000 == 0) {
      state.PauseTiming();
      macro.stop_record();
      macro.start_record();
      state.ResumeTiming();
    }
  }
  macro.stop_record();
}
BENCHMARK(BM_HookAppend);

// Planning one played character against a table layout, with Caps Lock off (0) and on (1): the planner's
// own work per character, beside which the Win32 layout's calls (VkKeyScanEx, ToUnicodeEx) come on a PC.
void BM_PlanCharacter(benchmark::State& state) {
  const auto layout = testing::FakeKeyboardLayout::us_with_altgr();
  TypingState typing;
  typing.locks = LockState{state.range(0) != 0, true};
  HeldModifiers held;
  static constexpr char32_t kText[] = {U'w', U'W', U'1', U'!', U'\u00E4', U'\u20AC', U'c', U'q'};
  std::size_t i = 0;
  for (auto _ : state) {
    auto key = plan_character(kText[i++ % std::size(kText)], layout, typing);
    if (key) benchmark::DoNotOptimize(character_strokes(*key, false, held));
  }
}
BENCHMARK(BM_PlanCharacter)->Arg(0)->Arg(1);

// A 60-second recording played at real speed into the loop-back input: the run's length against the sum of
// its intervals. The counters give the drift in percent and per event.
void BM_PlaybackDrift(benchmark::State& state) {
  SteadyClock clock;
  testing::FakePlatform fake;
  Platform pf = fake.platform;
  Platform real{clock,    pf.environment, pf.files,     pf.http,  pf.crypto, pf.dialogs, pf.websocket,
                pf.shell, pf.screen,      pf.processes, pf.audio, pf.idle,   pf.input,   pf.registry};
  GlobalVars gv(clock.now());
  gv.macros_dir.set("C:\\m");
  (void)fake.files.create_directories("C:\\m");
  gv.currentmacro.set("C:\\m\\drift.pmr");
  double length = 0;
  Json macro = recorded_macro(static_cast<double>(state.range(0)), length);
  const auto events = macro["events"].size();
  (void)fake.files.write_file("C:\\m\\drift.pmr", dump_line(macro));
  MacroApplication appt(gv, real);
  double played = 0;
  for (auto _ : state) {
    double start = clock.monotonic();
    appt.start_playback();
    appt.macro_instance().join_workers();
    played = clock.monotonic() - start;
    fake.input.clear_log();
  }
  state.counters["recorded_s"] = length;
  state.counters["events"] = static_cast<double>(events);
  state.counters["drift_pct"] = 100.0 * (played - length) / length;
  state.counters["drift_per_event_us"] = 1e6 * (played - length) / static_cast<double>(events);
}
BENCHMARK(BM_PlaybackDrift)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quillane::bench
