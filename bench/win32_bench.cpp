// Informational timings of the streaming and task-list work on the real system, run by hand under Wine on
// the test display (docs/performance.md); no test runs it. Google Benchmark is not part of the Windows
// build, so this program times its own rounds and prints the median and the spread of each.
//
//   win32_bench.exe [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/system_platform.h"
#include "service/image_sender.h"
#include "service/screenshot.h"
#include "service/service_context.h"
#include "service/task_list.h"

namespace quillane::bench {
namespace {

// Takes every frame and throws it away: the send is timed without a relay behind it.
class DiscardingConnection final : public WebSocketConnection {
 public:
  RunOutcome run() override { return RunOutcome::failed; }
  bool send(const std::string& text) override {
    bytes = text.size();
    return true;
  }
  bool ended() const override { return false; }
  std::size_t bytes = 0;
};

// Where a round fails, send_image would restart the process: here the restart is refused, so the round
// reports the failure instead. The benchmark runs no other program.
class NoRestart final : public Shell {
 public:
  bool restart_self() override { return false; }
  std::optional<int> run_command(const std::string&) override { return std::nullopt; }
  bool start_process(const std::string&) override { return false; }
};

std::string kilobytes(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  return text;
}

// Runs `round` `rounds` times after one untimed warm-up and prints its median, 10th and 90th percentile in
// milliseconds; `note` follows on the same line.
void time_rounds(const char* name, int rounds, const std::function<bool()>& round,
                 const std::function<std::string()>& note) {
  if (!round()) {
    std::printf("%-34s failed\n", name);
    return;
  }
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!round()) {
      std::printf("%-34s failed in round %d\n", name, i + 1);
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  std::printf("%-34s median %7.3f ms  (p10 %7.3f, p90 %7.3f)  %s\n", name, at(0.5), at(0.1), at(0.9),
              note().c_str());
}

int run(int rounds) {
  win32::SystemPlatform system;
  NoRestart no_restart;
  const Platform& sys = system.platform;
  const Platform pf{sys.clock,   sys.environment, sys.files,  sys.http,    sys.crypto,
                    sys.dialogs, sys.websocket,   no_restart, sys.screen,  sys.processes,
                    sys.audio,   sys.idle,        sys.input,  sys.registry};
  auto screen = pf.screen.virtual_screen();
  if (!screen) return 1;
  std::printf("virtual screen %dx%d at (%d, %d), %d rounds each\n", screen->size.width, screen->size.height,
              screen->left, screen->top, rounds);

  GlobalVars gv(pf.clock.now());
  gv.userhash.set("5f4dcc3b5aa765d61d8327deb882cf99");
  gv.pctoken.set(Json("a1b2c3d4e5f6"));
  Deployment dep;
  UsageMeter usage(pf.processes, pf.clock);
  TaskListBuilder tasklists(pf.processes, pf.clock);
  ServiceContext ctx{gv, pf, dep, usage, tasklists};

  for (std::int64_t quality : {20, 40}) {
    const std::int64_t scale = quality >= 40 ? 60 : 40;
    const ScreenSize target = target_size(screen->size, scale);
    const std::string label = " " + std::to_string(scale) + " % q" + std::to_string(quality);
    Frame frame;
    time_rounds(("screen copy" + label).c_str(), rounds,
                [&] {
                  return pf.screen.capture(*screen, target, frame, PointerDrawing::drawn) ==
                         CaptureResult::captured;
                },
                [&] { return std::to_string(target.width) + "x" + std::to_string(target.height); });

    gv.screenshotscale = scale;
    gv.screenshotquality = quality;
    ScreenSender sender;
    DiscardingConnection connection;
    time_rounds(("send_image" + label).c_str(), rounds, [&] { return send_image(ctx, connection, sender); },
                [&] { return kilobytes(connection.bytes) + " message"; });
  }

  std::size_t processes = 0, text = 0;
  time_rounds(
      "task-list build", rounds, [&] { return (processes = tasklists.build().size()) > 0; },
      [&] { return std::to_string(processes) + " processes"; });
  time_rounds(
      "task-list build and text", rounds, [&] { return (text = dump_line(tasklists.build()).size()) > 0; },
      [&] { return kilobytes(text); });
  return 0;
}

}  // namespace
}  // namespace quillane::bench

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  return quillane::bench::run(rounds < 1 ? 200 : rounds);
}
