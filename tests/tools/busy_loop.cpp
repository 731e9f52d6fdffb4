// busy_loop.exe THREADS: keeps THREADS processors busy until it is ended, as a program that hogs the PC
// would; an end-to-end test watches it in the usage reports and task lists and ends it remotely.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const int threads = argc == 2 ? std::atoi(argv[1]) : 0;
  if (threads < 1) {
    std::fprintf(stderr, "usage: busy_loop.exe THREADS\n");
    return 2;
  }
  std::atomic<unsigned long long> spins{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&spins] {
      for (;;) spins.fetch_add(1, std::memory_order_relaxed);
    });
  }
  std::printf("busy %lu\n", GetCurrentProcessId());
  std::fflush(stdout);
  for (std::thread& t : workers) t.join();
  return 0;
}
