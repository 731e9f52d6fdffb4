#pragma once

#include <functional>
#include <string>

namespace quillane::win32 {

// The one crash handler of both programs. Installed first thing in main, it catches what would end the
// process: an exception that no handler takes (access violation, stack overflow, ... on any thread; the
// unhandled-exception filter), std::terminate (an exception that leaves a thread, a pure virtual call under
// gcc), a pure virtual call and an invalid C runtime parameter (their runtime handlers), and abort (SIGABRT).
// For each it writes a minidump into the folder, <program>-<local time>-<pid>.dmp, keeps the program's five
// newest dumps, writes one diagnostic line (code, module+offset, thread, dump), and then does what `after`
// says; the process ends in every case.
//
// The dump is written by a thread started at installation, which waits for a crash: a thread whose stack
// overflowed has no stack left to write one from, and a thread of our own in the same process needs no second
// program on the PC nor a process started while this one is already failing. The crashing thread only hands
// over its exception and waits.
enum class AfterCrash {
  end,        // nothing more
  restart,    // the service: start a new copy through its restart, after the wait a crash loop calls for
  tell_user,  // the setup window: one box that says the program ended because of an error and where the
              // report is
};

struct CrashHandlerOptions {
  std::wstring program;  // the dumps' first name: "quillaneservice", "Quillane"
  std::wstring folder;   // where the dumps (and the service's crash history) go; empty: the log folder
  AfterCrash after = AfterCrash::end;
};

// Call once, first thing in main, on the main thread. Reports (one line) and carries on without a handler
// when the log folder cannot be had or the report's thread cannot start; without dbghelp a crash still gets
// its line (which says that no dump was written) and what follows it.
void install_crash_handler(const CrashHandlerOptions& options);

// Reports a pure virtual call made at `address` (for the compiler's own hook); aborts when no handler is
// installed.
[[noreturn]] void report_pure_virtual_call(void* address);

// What a crash of the service releases on the PC before its restart (the keys a playing macro holds). It runs
// on a thread of its own after the dump, and the restart waits for it at most 3 s: a crash inside the player
// may have left the lock it needs held.
void release_on_crash(std::function<void()> release);

// In a copy that a crash restarted: waits as long as the crash loop asked (one line when it does), then
// forgets the wait, so that a later restart of this copy does not wait again. Call once the copy holds the
// service's instance and answers stop requests.
void wait_after_crash_restart();

}  // namespace quillane::win32
