// The installer's helper: it runs from the installer's temporary folder, never installed, and does what NSIS
// script cannot do soundly. It decides and checks the deployment settings with the programs' own rule and
// writes them with correct JSON escaping, reads the command line as Windows programs split it, and ends the
// running copies of the installed programs before their files are replaced.
//
//   install_helper deployment  decides from the parameters, the file beside the installer and the installed
//                              one; exit 0: staged for writing, 1: keep the installed file, 2: ask, 3:
//                              refused
//   install_helper page        checks the page's values; exit 0: staged, 3: refused
//   install_helper start       exit 0 when the parameters hold /START
//   install_helper stop        ends both programs running from the folder; exit 0 when the service was
//                              running, 1 when it was not, 3 when a copy could not be ended
//   install_helper launch EXE  starts EXE of the folder, in the folder, with no standard handles
//
// Inputs come in environment variables (QUILLANE_SETUP_*), set by the installer with no quoting to get
// wrong; a refusal's message is the one line on standard output, which the installer shows or reports.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "installer/deployment_choice.h"
#include "installer/install_options.h"
#include "platform/files.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace {

using quillane::DeploymentAction;
using quillane::DeploymentChoice;
using quillane::win32::to_utf8;
using quillane::win32::to_wide;
using quillane::win32::UniqueHandle;

constexpr int kRefused = 3;
constexpr DWORD kEndWaitMs = 10000;

std::string variable(const char* name) {
  const wchar_t* value = _wgetenv(to_wide(name).c_str());
  return value == nullptr ? std::string() : to_utf8(value);
}

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::optional<std::string> read_if_present(quillane::FileSystem& files, const std::string& path) {
  if (path.empty() || !files.file_exists(path)) return std::nullopt;
  // A file that is there but cannot be read is given as an empty text, which the check refuses by name.
  return files.read_file(path).value_or(std::string());
}

int stage(const DeploymentChoice& choice) {
  switch (choice.action) {
    case DeploymentAction::write: {
      auto files = quillane::FileSystem::Create();
      if (!files->write_file(variable("QUILLANE_SETUP_STAGED"), choice.text)) {
        say("Cannot install: the deployment settings could not be written to the installer's temporary "
            "folder");
        return kRefused;
      }
      return 0;
    }
    case DeploymentAction::keep:
      return 1;
    case DeploymentAction::ask:
      return 2;
    case DeploymentAction::refuse:
      break;
  }
  say(choice.message);
  return kRefused;
}

int decide_deployment() {
  auto files = quillane::FileSystem::Create();
  auto options = quillane::parse_install_options(variable("QUILLANE_SETUP_PARAMETERS"));
  return stage(quillane::choose_deployment(options,
                                           read_if_present(*files, variable("QUILLANE_SETUP_BESIDE")),
                                           read_if_present(*files, variable("QUILLANE_SETUP_INSTALLED")),
                                           variable("QUILLANE_SETUP_SILENT") == "1"));
}

int check_page() {
  return stage(
      quillane::deployment_from_page(variable("QUILLANE_SETUP_URL"), variable("QUILLANE_SETUP_PASSPHRASE"),
                                     variable("QUILLANE_SETUP_IV"), variable("QUILLANE_SETUP_SOURCE")));
}

std::optional<std::string> image_path(HANDLE process) {
  std::vector<wchar_t> buffer(32768);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return std::nullopt;
  return to_utf8(std::wstring_view(buffer.data(), size));
}

// Ends every quillaneservice.exe and Quillane.exe whose file is in `folder`; copies of the same names
// elsewhere (another installation, a developer's build) are left alone.
int stop_programs(const std::string& folder) {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) {
    say("Cannot install: the running programs cannot be listed (error " + std::to_string(GetLastError()) +
        ")");
    return kRefused;
  }
  bool service_was_running = false;
  bool all_ended = true;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    const bool service = lstrcmpiW(entry.szExeFile, L"quillaneservice.exe") == 0;
    if (!service && lstrcmpiW(entry.szExeFile, L"Quillane.exe") != 0) continue;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE,
                                     FALSE, entry.th32ProcessID));
    if (!process.valid()) continue;
    auto path = image_path(process.get());
    if (!path || !quillane::is_in_folder(*path, folder)) continue;
    // Neither program has anything to save: both write their files whole as they go.
    if (!TerminateProcess(process.get(), 1) ||
        WaitForSingleObject(process.get(), kEndWaitMs) != WAIT_OBJECT_0) {
      say("Cannot install: " + *path + " (process " + std::to_string(entry.th32ProcessID) +
          ") could not be ended; close it and try again");
      all_ended = false;
      continue;
    }
    service_was_running = service_was_running || service;
  }
  if (!all_ended) return kRefused;
  return service_was_running ? 0 : 1;
}

// The programs are started as the Run key starts them: with no standard handles, so they log to their files.
// (Under Wine a child otherwise inherits the installer's own redirected output.) Neither gets the installer's
// settings: the helper's environment has had them removed.
int launch(const std::string& folder, const std::wstring& exe) {
  for (const wchar_t* name :
       {L"QUILLANE_SETUP_PARAMETERS", L"QUILLANE_SETUP_PASSPHRASE", L"QUILLANE_SETUP_FOLDER"}) {
    SetEnvironmentVariableW(name, nullptr);
  }
  const std::wstring dir = to_wide(folder);
  const std::wstring path = dir + L"\\" + exe;
  std::wstring command = L"\"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(),
                      &startup, &info)) {
    say("Could not start " + to_utf8(path) + " (error " + std::to_string(GetLastError()) + ")");
    return kRefused;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"deployment") return decide_deployment();
  if (mode == L"page") return check_page();
  if (mode == L"start")
    return quillane::parse_install_options(variable("QUILLANE_SETUP_PARAMETERS")).start ? 0 : 1;
  if (mode == L"stop") return stop_programs(variable("QUILLANE_SETUP_FOLDER"));
  if (mode == L"launch" && argc == 3) return launch(variable("QUILLANE_SETUP_FOLDER"), argv[2]);
  say("usage: install_helper deployment|page|start|stop|launch EXE");
  return 64;
}
