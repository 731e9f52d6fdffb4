// A helper program of the crash handler's tests: installs the handler as the programs do, writing into the
// folder it is given, and crashes in the way it is told:
//   crash_probe.exe WAY FOLDER [box]
// WAY: access_violation, thread_exception, terminate, pure_virtual, invalid_parameter, stack_overflow, abort.
// With "box" it ends as the setup window does, with a box that names the report. GUI subsystem, like the
// programs, so that no runtime writes to a console it does not have.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/win32/crash_handler.h"

// Outside the anonymous namespace: there gcc sees every class that derives from Base, and turns the call into
// Derived's.
struct Base;
// Through a pointer the compiler cannot follow, so it cannot see that the call is one to a pure function.
[[gnu::noinline]] void call_run(Base* object);
void (*volatile call_from_constructor)(Base*) = call_run;

struct Base {
  Base() { call_from_constructor(this); }
  virtual ~Base() = default;
  virtual void run() = 0;
};

void call_run(Base* object) { object->run(); }

struct Derived : Base {
  void run() override {}
};

namespace {

// The function that the symbol test expects to find at the top of the crashing thread.
[[gnu::noinline]] void probe_write_through_null(volatile int* target) { *target = 7; }

// Deeper than any stack while `limit` (never reached) says so.
[[gnu::noinline]] int probe_recurse(int depth, int limit) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == limit) return 0;
  // Used after the call, so the call is no tail call that the compiler could turn into a loop.
  return probe_recurse(depth + 1, limit) + frame[0];
}

// The runtime's report of an invalid parameter, made as a checked function makes it: through the handler the
// runtime holds. Under Wine, msvcrt.dll's checked functions (strcpy_s, memcpy_s, ...) only return EINVAL and
// its _invalid_parameter calls no handler (it has no setter); a Windows msvcrt.dll with the setter calls the
// handler the crash handler gives it there.
void invalid_parameter() {
  _invalid_parameter_handler report = _get_invalid_parameter_handler();
  if (report == nullptr) std::exit(20);
  report(nullptr, nullptr, nullptr, 0, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring way = argv[1];
  const bool box = argc > 3 && std::wstring(argv[3]) == L"box";
  quillane::win32::install_crash_handler(
      {L"crash_probe", argv[2],
       box ? quillane::win32::AfterCrash::tell_user : quillane::win32::AfterCrash::end});
  if (way == L"access_violation") probe_write_through_null(nullptr);
  if (way == L"thread_exception") std::thread([] { throw std::runtime_error("the worker failed"); }).join();
  if (way == L"terminate") std::terminate();
  if (way == L"pure_virtual") Derived();
  if (way == L"invalid_parameter") invalid_parameter();
  if (way == L"stack_overflow") return probe_recurse(0, -1);
  if (way == L"abort") std::abort();
  return 3;
}
