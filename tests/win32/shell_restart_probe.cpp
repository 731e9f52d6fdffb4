// A helper program of the shell test. Each run appends its command line to the file that QUILLANE_PROBE_LOG
// names and writes "probe run N" to standard output; the first run (an empty log) then restarts itself
// through the shell seam. Like the service it is a GUI-subsystem program, so its output reaches only the
// handles it was given.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/shell.h"
#include "platform/win32/wide.h"

int main() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"QUILLANE_PROBE_LOG", buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 3;
  const std::string path = quillane::win32::to_utf8(std::wstring(buffer, n));
  auto files = quillane::FileSystem::Create();
  std::string log = files->file_exists(path) ? files->read_file(path).value_or("") : "";
  const auto run = std::count(log.begin(), log.end(), '\n') + 1;
  log += quillane::win32::to_utf8(GetCommandLineW()) + "\n";
  if (!files->write_file(path, log)) return 4;
  std::printf("probe run %d\n", static_cast<int>(run));
  if (run > 1) return 0;
  // Only a restart that could not start the new process comes back here.
  return quillane::Shell::Create()->restart_self() ? 5 : 6;
}
