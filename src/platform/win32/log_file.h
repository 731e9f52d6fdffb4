#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/log_file.h"

namespace quillane::win32 {

// Where both programs keep their logs: %LOCALAPPDATA%\Quillane\logs. No value when the system names no local
// application-data folder. The folder itself may not exist yet.
[[nodiscard]] std::optional<std::wstring> log_folder();

// The log folder, made first with its parent when missing (on a PC where nothing was logged yet).
[[nodiscard]] std::optional<std::wstring> make_log_folder();

// The log `name` in `folder` and its previous generation `name`.1. Every copy of every program that opens
// the same path shares one lock (a named mutex of the session), so their rotations and appends never
// overlap. The file is opened for each line, shared for reading, writing and deleting, so an operator can
// read it, and another writer can rotate it, at any time.
[[nodiscard]] std::unique_ptr<LogFile> open_log_file(const std::wstring& folder, const std::wstring& name);

// When standard output is neither a file nor a pipe (the program was started from the Run key, by the
// installer or by Restart Service, with nobody to read it), sends every diagnostic line to `name` in the log
// folder, created when missing, each line with its local time and process id. With standard output
// redirected, diagnostics stay there. Call once, first thing in main.
void log_diagnostics_when_unattended(const wchar_t* name);

}  // namespace quillane::win32
