#include "platform/win32/crash_handler.h"

#include <windows.h>
// After windows.h, which it needs.
#include <dbghelp.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(_MSC_VER)
#include <intrin.h>
#define QUILLANE_RETURN_ADDRESS() _ReturnAddress()
#else
#define QUILLANE_RETURN_ADDRESS() __builtin_return_address(0)
#endif

#include "platform/shell.h"
#include "platform/win32/handle.h"
#include "platform/win32/log_file.h"
#include "platform/win32/wide.h"
#include "shared/crash_report.h"
#include "shared/diag.h"

namespace quillane::win32 {
namespace {

// Handed from a copy that crashed to the copy that its restart starts: how many seconds to wait first.
constexpr const wchar_t* kRestartDelayVariable = L"QUILLANE_CRASH_RESTART_DELAY";
// How long a crashing thread waits for the dump and the line, and then for the restart, before it ends the
// process by itself: the report's thread may hang on a lock that a frozen thread holds (the heap's, the
// log's). The setup window's box has no bound: the operator reads it.
constexpr DWORD kReportWaitMs = 120'000;
constexpr DWORD kReleaseWaitMs = 3'000;

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

// Everything the report needs, made at installation, so that a crash asks for as little as possible of a
// process that is failing.
struct Handler {
  std::wstring program;
  std::wstring folder;
  AfterCrash after = AfterCrash::end;
  MiniDumpWriteDumpFn write_dump = nullptr;
  std::unique_ptr<Shell> shell;
  std::function<void()> release;
  UniqueHandle crashed;   // set by the crashing thread
  UniqueHandle reported;  // set by the report once the dump and the line are written
  DWORD report_thread = 0;

  // Set by the one crashing thread that won, before `crashed`.
  std::atomic<DWORD> crashing_thread{0};
  EXCEPTION_POINTERS* exception = nullptr;
  const char* detail = nullptr;
};

Handler* handler = nullptr;

[[noreturn]] void end_process(UINT code) {
  std::fflush(nullptr);
  // As in a restart: ExitProcess would run exit handlers while frozen threads hold their locks.
  TerminateProcess(GetCurrentProcess(), code);
  ExitProcess(code);
}

// The crashing thread's part: hand the exception to the report thread and wait. Little stack, no heap: the
// thread may have overflowed its stack or broken the heap.
[[noreturn]] void crashed(EXCEPTION_POINTERS* exception, const char* detail) {
  const DWORD self = GetCurrentThreadId();
  const UINT code = exception->ExceptionRecord->ExceptionCode;
  // A crash of the report itself: what it has written stays.
  if (self == handler->report_thread) end_process(code);
  DWORD none = 0;
  if (!handler->crashing_thread.compare_exchange_strong(none, self)) {
    // Another thread is being reported (or this one crashed again while reporting); the report ends the
    // process.
    for (;;) Sleep(INFINITE);
  }
  handler->exception = exception;
  handler->detail = detail;
  SetEvent(handler->crashed.get());
  if (WaitForSingleObject(handler->reported.get(), kReportWaitMs) == WAIT_OBJECT_0)
    Sleep(handler->after == AfterCrash::tell_user ? INFINITE : kReportWaitMs);
  end_process(code);
}

// The ends that raise no exception: reported as one raised here, with this thread's context.
[[noreturn]] void crashed_without_exception(DWORD code, void* address, const char* detail) {
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = address;
  EXCEPTION_POINTERS pointers{&record, &context};
  crashed(&pointers, detail);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) { crashed(exception, nullptr); }

void on_terminate() {
  // Room for the exception's text, on this thread's stack: the report reads it while this thread waits.
  char detail[240] = "no exception in flight";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      std::snprintf(detail, sizeof detail, "uncaught exception: %s", e.what());
    } catch (...) {
      std::snprintf(detail, sizeof detail, "uncaught exception of an unknown type");
    }
  }
  crashed_without_exception(kCrashTerminate, QUILLANE_RETURN_ADDRESS(), detail);
}

void __cdecl on_pure_virtual_call() {
  crashed_without_exception(kCrashPureVirtualCall, QUILLANE_RETURN_ADDRESS(), nullptr);
}

void __cdecl on_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {
  crashed_without_exception(kCrashInvalidParameter, QUILLANE_RETURN_ADDRESS(), nullptr);
}

void __cdecl on_abort(int) { crashed_without_exception(kCrashAbort, QUILLANE_RETURN_ADDRESS(), nullptr); }

std::string hex(ULONG_PTR value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// The access of an access violation, or the text the crashing thread gave.
std::string detail_of(const EXCEPTION_RECORD& record, const char* detail) {
  if (detail != nullptr) return detail;
  if ((record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
       record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
      record.NumberParameters >= 2) {
    const ULONG_PTR access = record.ExceptionInformation[0];
    const char* verb = access == 1 ? "writing" : access == 8 ? "executing" : "reading";
    return std::string(verb) + " " + hex(record.ExceptionInformation[1]);
  }
  return {};
}

// The file name of the module that holds `address` and the address's offset from its base.
void locate(const void* address, CrashFacts& facts) {
  HMODULE module = nullptr;
  facts.offset = reinterpret_cast<std::uint64_t>(address);
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module))
    return;
  // Wine answers a null address with the program's own module, as if no address had been given.
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(module) + dos->e_lfanew);
  const auto base = reinterpret_cast<std::uint64_t>(module);
  if (facts.offset < base || facts.offset - base >= nt->OptionalHeader.SizeOfImage) return;
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  std::wstring_view name(path, length);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  facts.module = to_utf8(name);
  facts.offset -= reinterpret_cast<std::uint64_t>(module);
}

// Writes the dump; its name, or no value with the reason in `problem`.
std::optional<std::string> write_dump(std::string& problem) {
  if (handler->write_dump == nullptr) {
    problem = "dbghelp could not be loaded";
    return std::nullopt;
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  LocalTime local{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
  std::string name = dump_file_name(to_utf8(handler->program), local, GetCurrentProcessId());
  std::wstring path = handler->folder + L"\\" + to_wide(name);
  UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    problem = "the file could not be made (error " + std::to_string(GetLastError()) + ")";
    return std::nullopt;
  }
  MINIDUMP_EXCEPTION_INFORMATION exception{handler->crashing_thread.load(), handler->exception, FALSE};
  // Threads, their stacks and the module list; no heap and no data sections, so neither a passphrase nor a
  // screen picture is in it. The stacks are filtered to what a stack walk needs, so that texts that live on
  // a stack (a short password, the deployment's settings) stay out too; Wine's dbghelp ignores that filter.
  const auto type = static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpFilterMemory |
                                               MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules);
  if (!handler->write_dump(GetCurrentProcess(), GetCurrentProcessId(), file.get(), type, &exception, nullptr,
                           nullptr)) {
    problem = "MiniDumpWriteDump failed (error " + hex(GetLastError()) + ")";
    file.reset();
    DeleteFileW(path.c_str());
    return std::nullopt;
  }
  return name;
}

void remove_old_dumps() {
  std::vector<DumpFile> files;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((handler->folder + L"\\" + handler->program + L"-*.dmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    files.push_back(
        {to_utf8(found.cFileName), (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                                       found.ftLastWriteTime.dwLowDateTime});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const std::string& name : dumps_to_remove(to_utf8(handler->program), std::move(files))) {
    if (!DeleteFileW((handler->folder + L"\\" + to_wide(name)).c_str()))
      report_os_error("DeleteFileW(" + name + ")", GetLastError());
  }
}

std::wstring history_path() { return handler->folder + L"\\" + handler->program + L"-crashes.json"; }

std::optional<CrashHistory> read_history() {
  UniqueHandle file(CreateFileW(history_path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  char text[512];
  DWORD read = 0;
  if (!ReadFile(file.get(), text, sizeof text, &read, nullptr)) return std::nullopt;
  return parse_crash_history(std::string_view(text, read));
}

void write_history(const CrashHistory& history) {
  const std::string text = crash_history_text(history);
  UniqueHandle file(CreateFileW(history_path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file.valid() ||
      !WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    report_os_error("writing the crash history", GetLastError());
}

double wall_seconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const auto ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // From 1601 to 1970 in 100 ns ticks.
  return static_cast<double>(ticks - 116444736000000000ULL) / 1e7;
}

DWORD WINAPI run_release(void*) {
  handler->release();
  return 0;
}

void release_what_is_held() {
  if (!handler->release) return;
  UniqueHandle thread(CreateThread(nullptr, 0, run_release, nullptr, 0, nullptr));
  if (!thread.valid()) {
    report_os_error("CreateThread(crash release)", GetLastError());
    return;
  }
  if (WaitForSingleObject(thread.get(), kReleaseWaitMs) != WAIT_OBJECT_0)
    diag("The keys a macro held could not be released before the restart");
}

void restart() {
  RestartDecision decision = next_restart(read_history(), wall_seconds());
  write_history(decision.history);
  diag(restart_line(decision));
  release_what_is_held();
  if (decision.delay > 0 &&
      !SetEnvironmentVariableW(kRestartDelayVariable,
                               std::to_wstring(static_cast<long long>(decision.delay)).c_str()))
    report_os_error("SetEnvironmentVariableW", GetLastError());
  if (!handler->shell->restart_self()) diag("The service could not be restarted");
}

BOOL CALLBACK hide_window(HWND window, LPARAM) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // Async: the window's own thread may be the one that crashed, and will never answer.
  if (process == GetCurrentProcessId() && IsWindowVisible(window)) ShowWindowAsync(window, SW_HIDE);
  return TRUE;
}

void tell_user(const std::string& dump_name) {
  // The program's windows cannot answer any more: they go, and the box stands alone in front. Owned by one
  // of them it would disable that window, a message its frozen thread never takes.
  EnumWindows(hide_window, 0);
  std::wstring text =
      L"Quillane ended because of an error.\n\nA report for your support contact is in\n" + handler->folder;
  if (!dump_name.empty()) text += L"\n(" + to_wide(dump_name) + L" and setup.log).";
  MessageBoxW(nullptr, text.c_str(), L"Quillane", MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

// mingw links its own copies of the two setters, which only its own code reads; the system's msvcrt.dll,
// whose checked functions report an invalid parameter, has setters of its own where it exports them (Wine's
// does not).
void set_system_runtime_handlers() {
  HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
  if (crt == nullptr) return;
  if (auto set = reinterpret_cast<_invalid_parameter_handler(__cdecl*)(_invalid_parameter_handler)>(
          reinterpret_cast<void*>(GetProcAddress(crt, "_set_invalid_parameter_handler"))))
    set(on_invalid_parameter);
  if (auto set = reinterpret_cast<_purecall_handler(__cdecl*)(_purecall_handler)>(
          reinterpret_cast<void*>(GetProcAddress(crt, "_set_purecall_handler"))))
    set(on_pure_virtual_call);
}

DWORD WINAPI report(void*) {
  if (WaitForSingleObject(handler->crashed.get(), INFINITE) != WAIT_OBJECT_0) return 0;
  const EXCEPTION_RECORD& record = *handler->exception->ExceptionRecord;
  CrashFacts facts;
  facts.code = record.ExceptionCode;
  facts.thread_id = handler->crashing_thread.load();
  facts.detail = detail_of(record, handler->detail);
  locate(record.ExceptionAddress, facts);
  if (auto name = write_dump(facts.dump_problem)) {
    facts.dump_name = *name;
    remove_old_dumps();
  }
  diag(crash_line(facts));
  SetEvent(handler->reported.get());
  if (handler->after == AfterCrash::restart) restart();
  if (handler->after == AfterCrash::tell_user) tell_user(facts.dump_name);
  end_process(facts.code);
}

}  // namespace

void install_crash_handler(const CrashHandlerOptions& options) {
  if (handler != nullptr) return;
  auto made = std::make_unique<Handler>();
  made->program = options.program;
  made->after = options.after;
  if (options.folder.empty()) {
    auto folder = make_log_folder();
    if (!folder) {
      diag("No crash handler: the log folder cannot be had");
      return;
    }
    made->folder = *folder;
  } else {
    made->folder = options.folder;
  }
  // From the system folder only: a dbghelp.dll planted beside the program or in the working folder is not
  // loaded.
  if (HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    made->write_dump = reinterpret_cast<MiniDumpWriteDumpFn>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  }
  if (made->write_dump == nullptr) report_os_error("dbghelp.dll MiniDumpWriteDump", GetLastError());
  if (made->after == AfterCrash::restart) made->shell = Shell::Create();
  made->crashed.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  made->reported.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!made->crashed.valid() || !made->reported.valid()) {
    report_os_error("CreateEventW(crash)", GetLastError());
    return;
  }
  handler = made.release();
  HANDLE thread = CreateThread(nullptr, 0, report, nullptr, 0, &handler->report_thread);
  if (thread == nullptr) {
    report_os_error("CreateThread(crash report)", GetLastError());
    delete handler;
    handler = nullptr;
    return;
  }
  CloseHandle(thread);

  SetUnhandledExceptionFilter(on_unhandled_exception);
  std::set_terminate(on_terminate);
  _set_purecall_handler(on_pure_virtual_call);
  _set_invalid_parameter_handler(on_invalid_parameter);
  set_system_runtime_handlers();
  // The system's msvcrt.dll, which mingw programs use, has no _set_abort_behavior: its abort may write
  // "abnormal program termination" before it raises SIGABRT, which in a GUI program is a box that would hold
  // the report until someone closes it. To standard error instead (nowhere, unless it is redirected).
  _set_error_mode(_OUT_TO_STDERR);
  std::signal(SIGABRT, on_abort);
}

void report_pure_virtual_call(void* address) {
  if (handler == nullptr) std::abort();
  crashed_without_exception(kCrashPureVirtualCall, address, nullptr);
}

void release_on_crash(std::function<void()> release) {
  if (handler != nullptr) handler->release = std::move(release);
}

void wait_after_crash_restart() {
  wchar_t text[16];
  DWORD length = GetEnvironmentVariableW(kRestartDelayVariable, text, 16);
  if (length == 0 || length >= 16) return;
  SetEnvironmentVariableW(kRestartDelayVariable, nullptr);
  const long seconds = std::wcstol(text, nullptr, 10);
  if (seconds <= 0 || seconds > 3600) return;
  diag("Started again after a crash: waiting " + std::to_string(seconds) + " s before going on");
  Sleep(static_cast<DWORD>(seconds) * 1000);
}

}  // namespace quillane::win32

#if defined(__GNUC__)
// gcc's code calls this, not the runtime's purecall handler, for a pure virtual call; its own version writes
// to a standard error that nobody reads and ends in std::terminate, where the call would no longer be known.
extern "C" void __cxa_pure_virtual() { quillane::win32::report_pure_virtual_call(QUILLANE_RETURN_ADDRESS()); }
#endif
