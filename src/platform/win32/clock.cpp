#include "platform/clock.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/win32/handle.h"

namespace quillane::win32 {
namespace {

// FILETIME counts 100 ns steps since 1601-01-01; 11644473600 s separate that from 1970-01-01.
constexpr double kFiletimeToUnixSeconds = 11644473600.0;
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which older SDK headers lack.
constexpr DWORD kHighResolutionTimer = 0x00000002;
// Far below the timer's limit of 2^63 steps of 100 ns.
constexpr double kLongestTimerWait = 1e9;

class Win32Clock final : public Clock {
 public:
  double now() const override {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return static_cast<double>(t.QuadPart) / 1e7 - kFiletimeToUnixSeconds;
  }

  LocalTime local_time() const override {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
  }

  double monotonic() const override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }

  void sleep(double seconds) override {
    if (seconds <= 0) return;
    // Sleep keeps to the system timer's steps (15.6 ms by default), which would stretch every short wait of
    // a macro's playback; a high-resolution waitable timer (Windows 10 1803 and later) wakes within a
    // fraction of a millisecond. Where there is none, the plain sleep serves.
    thread_local UniqueHandle timer(
        CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_MODIFY_STATE | SYNCHRONIZE));
    if (timer.valid() && seconds < kLongestTimerWait) {
      LARGE_INTEGER due;
      due.QuadPart = -static_cast<LONGLONG>(seconds * 1e7);  // relative, in 100 ns steps
      if (SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE) &&
          WaitForSingleObject(timer.get(), INFINITE) == WAIT_OBJECT_0)
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace
}  // namespace quillane::win32

namespace quillane {

std::unique_ptr<Clock> Clock::Create() { return std::make_unique<win32::Win32Clock>(); }

}  // namespace quillane
