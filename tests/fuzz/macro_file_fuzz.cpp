// A macro file, as the Macros tab, an operator or a damaged disk may have left it, started as the relay's
// "cmdstartmacro" starts it: the headless controller loads it and plays it over the loop-back fake input,
// whose injections reach the controller's own keyboard hook. A run that would wait longer than the fuzzer can
// is cut short after a number of the player's sleeps, as a stop from the relay would.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "fakes/fake_platform.h"
#include "fuzz_common.h"
#include "macro/macros.h"
#include "memory_bound.h"
#include "utils/record_file_management.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillane;
  fuzzing::MemoryBound bound(size);
  constexpr int kMostSleeps = 2000;
  fuzzing::SilentDiagnostics quiet;
  testing::FakePlatform fake;
  GlobalVars gv{fake.clock.now()};
  const std::string dir = "C:\\Users\\operator\\AppData\\Roaming\\Quillane\\Macros";
  if (!fake.files.create_directories(dir)) return 0;
  gv.macros_dir.set(dir);
  gv.currentmacro.set(macro_file_path(gv, "Evening"));
  fake.files.put(gv.currentmacro.get(), fuzzing::as_text(data, size));
  std::atomic<int> sleeps{0};
  fake.clock.on_sleep = [&sleeps](double) { ++sleeps; };
  {
    MacroApplication appt(gv, fake.platform);
    appt.start_playback();
    while (appt.playing() && sleeps < kMostSleeps) std::this_thread::yield();
    // Leaving the scope ends the worker, cutting a wait under way short.
  }
  return 0;
}
