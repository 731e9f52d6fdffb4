// countdown_probe.exe STEP_MS COUNT: the shutdown countdown module on its own, for the window tests to drive
// from their own process. It opens the real countdown window COUNT times in a row, each time until Cancel
// closes it, with the real command interpreter behind the shutdown; only its clock is faster, each second of
// the countdown lasting STEP_MS milliseconds. After each countdown it waits for the countdown worker to end
// and prints one line with what the process holds then:
//   countdown N: opened=1 showing=0 threads=T handle=H gdi=G user=U
// after a first line "ready threads=T handle=H gdi=G user=U" taken before any window.
#include <windows.h>
// Toolhelp follows windows.h.
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/shell.h"
#include "service/service_context.h"
#include "service/shutdowntimer.h"
#include "service/shutdowntimer_window.h"
#include "win32_test_support.h"

namespace {

using namespace quillane;
using quillane::testing::next_handle_value;
using quillane::testing::thread_count;

class FastClock final : public Clock {
 public:
  explicit FastClock(double scale) : scale_(scale) {}
  double now() const override { return real_->now(); }
  LocalTime local_time() const override { return real_->local_time(); }
  double monotonic() const override { return real_->monotonic(); }
  void sleep(double seconds) override { real_->sleep(seconds * scale_); }

 private:
  std::unique_ptr<Clock> real_ = Clock::Create();
  double scale_;
};

// GetGuiResources reads 0 under Wine; on Windows it counts the process's GDI and USER objects.
void print_holdings(const char* prefix) {
  std::printf("%s threads=%d handle=%llu gdi=%lu user=%lu\n", prefix, thread_count(),
              static_cast<unsigned long long>(next_handle_value()),
              GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS),
              GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: countdown_probe.exe STEP_MS COUNT\n");
    return 2;
  }
  const double scale = std::atof(argv[1]) / 1000.0;
  const int count = std::atoi(argv[2]);
  FastClock clock(scale);
  std::unique_ptr<Shell> shell = Shell::Create();
  std::atomic<bool> showing{false};
  auto timer = std::make_shared<ShutdownTimer>(showing, clock, *shell, start_detached_thread);

  const int baseline = thread_count();
  print_holdings("ready");
  for (int i = 1; i <= count; ++i) {
    showing = true;
    bool opened = win32::run_shutdown_timer(*timer);
    // The worker sees the cancellation at its next step.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thread_count() > baseline && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "countdown %d: opened=%d showing=%d", i, opened ? 1 : 0,
                  showing.load() ? 1 : 0);
    print_holdings(prefix);
  }
  return 0;
}
