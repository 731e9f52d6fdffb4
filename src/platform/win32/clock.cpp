#include "platform/clock.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace quillane::win32 {
namespace {

// FILETIME counts 100 ns steps since 1601-01-01; 11644473600 s separate that from 1970-01-01.
constexpr double kFiletimeToUnixSeconds = 11644473600.0;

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
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace
}  // namespace quillane::win32

namespace quillane {

std::unique_ptr<Clock> Clock::Create() { return std::make_unique<win32::Win32Clock>(); }

}  // namespace quillane
