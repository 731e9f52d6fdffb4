// A child process for the process-control tests: it only waits, so a test can find it, end it and see it go.
// It ends by itself after a minute, so a failed test leaves nothing running for long.
#include <windows.h>

int main() {
  Sleep(60'000);
  return 0;
}
