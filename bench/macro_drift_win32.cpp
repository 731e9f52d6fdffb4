// The playback drift on the real system, run by hand under Wine on the test display (docs/performance.md);
// no test runs it. Plays a recording of SECONDS seconds (default 60) through the real
// SendInput, so it moves the pointer and types "e" into whatever has the focus: never run it on a desktop in
// use. Prints the recorded and the played length and the cost of one injection.
//
//   macro_drift_win32.exe [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "macro/macros.h"
#include "macro_workload.h"
#include "platform/win32/system_platform.h"
#include "utils/record_file_management.h"

namespace quillane::bench {
namespace {

int run(double seconds) {
  win32::SystemPlatform system;
  const Platform& pf = system.platform;
  auto dir = std::filesystem::temp_directory_path() / "quillane-drift";
  std::filesystem::create_directories(dir);
  GlobalVars gv(pf.clock.now());
  gv.macros_dir.set(dir.string());
  gv.currentmacro.set(macro_file_path(gv, "drift"));
  double length = 0;
  Json macro = recorded_macro(seconds, length);
  const auto events = macro["events"].size();
  if (!pf.files.write_file(gv.currentmacro.get(), dump_macro_file(macro))) return 1;

  // One injection: the pointer moved 2000 times.
  auto mouse = pf.input.create_mouse_injector();
  double start = pf.clock.monotonic();
  for (int i = 0; i < 2000; ++i) (void)mouse->move(100 + i % 400, 100 + i % 300);
  const double injection = (pf.clock.monotonic() - start) / 2000;
  // One sleep of 8 ms, the interval of a pointer report; and one injection right after such a sleep, as the
  // player makes them.
  start = pf.clock.monotonic();
  for (int i = 0; i < 100; ++i) pf.clock.sleep(0.008);
  const double sleep8 = (pf.clock.monotonic() - start) / 100;
  double after_sleep = 0;
  for (int i = 0; i < 200; ++i) {
    pf.clock.sleep(0.008);
    double before = pf.clock.monotonic();
    (void)mouse->move(100 + i % 400, 100 + i % 300);
    after_sleep += pf.clock.monotonic() - before;
  }
  after_sleep /= 200;

  MacroApplication appt(gv, pf);
  start = pf.clock.monotonic();
  appt.start_playback();
  appt.macro_instance().join_workers();
  const double played = pf.clock.monotonic() - start;
  std::printf("recorded %.3f s, %zu events; played %.3f s: drift %+.3f %% (%+.1f us per event)\n", length,
              events, played, 100.0 * (played - length) / length,
              1e6 * (played - length) / static_cast<double>(events));
  std::printf(
      "one pointer injection %.1f us back to back, %.1f us after an 8 ms sleep; one 8 ms sleep %.3f ms\n",
      injection * 1e6, after_sleep * 1e6, sleep8 * 1e3);
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace quillane::bench

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  return quillane::bench::run(seconds > 0 ? seconds : 60.0);
}
