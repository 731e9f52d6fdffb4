// The installer's helper: it runs from the installer's temporary folder, never installed, and does what NSIS
// script cannot do soundly. It decides and checks the deployment settings with the programs' own rule and
// writes them with correct JSON escaping, reads the command line as Windows programs split it, and ends the
// running copies of the installed programs before their files are replaced.
//
//   install_helper options     prints the folder the command line names (empty when none); exit 0, or 1
//                              when it asks for a silent install, 3: refused
//   install_helper folder      exit 0 when the folder may be installed into, 3: refused
//   install_helper protect     gives a folder outside the profile its own permissions; exit 0, 3: failed
//   install_helper deployment  decides from the command line, the file beside the installer and the
//                              installed one; exit 0: staged for writing, 1: keep the installed file, 2:
//                              ask, 3: refused
//   install_helper page        checks the page's values; exit 0: staged, 3: refused
//   install_helper start       exit 0 when the command line holds /START, having switched the autostart
//                              entry on again if the user switched it off in Windows' startup apps
//   install_helper stop        ends both programs wherever they run from; exit 0 when the service was
//                              running, 1 when it was not, 3 when a copy could not be ended
//   install_helper launch EXE  starts EXE of the folder, in the folder, with no standard handles
//   install_helper tidy        once the uninstaller (QUILLANE_SETUP_WAIT_PID) has ended, removes its file
//                              and the folder, which a running uninstaller cannot remove itself: only
//                              that file (not a new installation's), and never while an installer of
//                              ours runs
//
// Inputs come in environment variables (QUILLANE_SETUP_*), set by the installer with no quoting to get
// wrong. The command line is the installer's whole one (GetCommandLineW's text, handed over without passing
// through NSIS's strings, which keep 1,024 characters). A refusal's message is the one line on standard
// output; the installer reads it, with the exit code, from the answer file (answer()), and shows or reports
// it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "installer/deployment_choice.h"
#include "installer/install_folder.h"
#include "installer/install_folder_win32.h"
#include "installer/install_options.h"
#include "installer/running_programs_win32.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/win32/handle.h"
#include "platform/win32/in_use_retry.h"
#include "platform/win32/wide.h"
#include "setup/homepage.h"
#include "shared/startup_approval.h"

namespace {

using quillane::DeploymentAction;
using quillane::DeploymentChoice;
using quillane::win32::to_utf8;
using quillane::win32::to_wide;
using quillane::win32::UniqueHandle;

constexpr int kRefused = 3;
// The uninstaller ends within moments of starting the tidy-up; past this the files are left.
constexpr DWORD kUninstallerWaitMs = 60000;
// A file still in use after the uninstaller has ended is tried again for 20 s.
constexpr int kInUseTries = 200;
constexpr DWORD kInUsePauseMs = 100;
// A program refused for a reason that may pass is tried again for a few seconds.
constexpr int kStartTries = 8;
constexpr DWORD kStartPauseMs = 500;

std::string variable(const char* name) {
  const wchar_t* value = _wgetenv(to_wide(name).c_str());
  return value == nullptr ? std::string() : to_utf8(value);
}

// The line said last, for the answer file (answer()).
std::string& said() {
  static std::string line;
  return line;
}

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  said() = line;
}

// The installer starts the helper with no standard handles and reads its answer from the file
// QUILLANE_SETUP_REPLY names: the exit code and the line said, each on a line, in UTF-16 (NSIS's
// FileReadUTF16LE) so that a folder's name comes back whole. The code is in the file, not only the process's
// exit code: a program that Wine ended before or after its work (seen under load: code 1 and nothing
// written) must not read as an answer, and the file is written only once the work is done.
void answer(int code) {
  const std::string reply = variable("QUILLANE_SETUP_REPLY");
  if (reply.empty()) return;
  const std::wstring text = to_wide(std::to_string(code) + "\r\n" + said() + "\r\n");
  const std::wstring path = to_wide(reply);
  const std::wstring staged = path + L".tmp";
  UniqueHandle file(
      CreateFileW(staged.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  const DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!file.valid() || !WriteFile(file.get(), text.data(), size, &written, nullptr) || written != size)
    return;
  file.reset();
  // Whole or not at all.
  MoveFileExW(staged.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::optional<std::string> read_if_present(quillane::FileSystem& files, const std::string& path) {
  if (path.empty() || !files.file_exists(path)) return std::nullopt;
  // A file that is there but cannot be read is given as an empty text, which the check refuses by name.
  return files.read_file(path).value_or(std::string());
}

quillane::InstallOptions command_line_options() {
  return quillane::parse_installer_command_line(variable("QUILLANE_SETUP_COMMAND_LINE"));
}

int read_options() {
  auto options = command_line_options();
  std::string folder;
  if (options.folder) {
    folder = quillane::win32::full_folder(*options.folder);
    // The installer takes the line through NSIS's strings of 1,024 characters.
    constexpr std::size_t kLongestFolder = 900;
    if (folder.empty() || folder.size() > kLongestFolder) {
      say("Cannot install: /D= must name a full path, such as /D=C:\\Quillane");
      return kRefused;
    }
  }
  say(folder);
  return options.silent ? 1 : 0;
}

int check_folder() {
  auto verdict = quillane::check_install_folder(
      quillane::win32::read_folder_facts(quillane::win32::full_folder(variable("QUILLANE_SETUP_FOLDER"))));
  if (verdict.allowed) return 0;
  say(verdict.message);
  return kRefused;
}

int protect() {
  auto problem =
      quillane::win32::protect_folder(quillane::win32::full_folder(variable("QUILLANE_SETUP_FOLDER")));
  if (!problem) return 0;
  say("Cannot install: " + *problem);
  return kRefused;
}

int stop_programs() {
  auto ended = quillane::win32::end_running_programs();
  if (ended.not_ended.empty()) return ended.service_was_running ? 0 : 1;
  std::string line = "Cannot go on: ";
  for (std::size_t i = 0; i < ended.not_ended.size(); ++i) line += (i > 0 ? "; " : "") + ended.not_ended[i];
  say(line);
  return kRefused;
}

// Which file a path names: its volume and index, and its size and last write (a file written over in place
// keeps its index).
struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  DWORD size_high = 0;
  DWORD size_low = 0;
  FILETIME written{};

  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index_high == other.index_high && index_low == other.index_low &&
           size_high == other.size_high && size_low == other.size_low &&
           CompareFileTime(&written, &other.written) == 0;
  }
};

std::optional<FileIdentity> identity_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
                      info.nFileSizeHigh,        info.nFileSizeLow,   info.ftLastWriteTime};
}

UniqueHandle open_for(const std::wstring& path, DWORD access) {
  // Every sharing allowed: a look that refuses nobody else's use of the file.
  return UniqueHandle(CreateFileW(path.c_str(), access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
}

// Every installer of ours holds this while it runs (see the installer's .onInit): a folder it is installing
// into is not the tidy-up's to touch.
bool installer_running() {
  wchar_t user[257] = L"";
  DWORD size = sizeof user / sizeof user[0];
  if (!GetUserNameW(user, &size)) return false;
  const std::wstring name = std::wstring(L"Local\\Quillane.Installer.") + user;
  UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
  // Refused access still means that it is there.
  return mutex.valid() || GetLastError() == ERROR_ACCESS_DENIED;
}

// The outcome of one try at removing the uninstaller's file.
enum class Removal { removed, gone, wait };

Removal remove_if_same(const std::wstring& file, const FileIdentity& expected) {
  if (installer_running()) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return Removal::wait;
  }
  // The file is judged and deleted through one handle, so that what is deleted is what was judged.
  UniqueHandle handle = open_for(file, DELETE | FILE_READ_ATTRIBUTES);
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Removal::gone;
    SetLastError(error);
    return Removal::wait;
  }
  if (identity_of(handle.get()) != expected) return Removal::gone;
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    return Removal::wait;
  }
  return Removal::removed;
}

int tidy(const std::string& folder) {
  const std::wstring dir = to_wide(folder);
  const std::wstring file = dir + L"\\uninstall.exe";
  // Taken before the wait: by the time the uninstaller has ended, an installer started meanwhile may have
  // written a new uninstall.exe in the same place, which must stay.
  std::optional<FileIdentity> identity;
  {
    UniqueHandle look = open_for(file, FILE_READ_ATTRIBUTES);
    if (look.valid()) identity = identity_of(look.get());
  }
  if (!identity) return kRefused;
  const DWORD pid =
      static_cast<DWORD>(std::strtoul(variable("QUILLANE_SETUP_WAIT_PID").c_str(), nullptr, 10));
  UniqueHandle uninstaller(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (uninstaller.valid()) WaitForSingleObject(uninstaller.get(), kUninstallerWaitMs);
  // The process is signalled as its last thread ends, which can be a moment before its image is unmapped
  // (and a virus scanner may be reading the file just written): a delete refused for a file in use is
  // tried again for a while, and so is one while an installer of ours runs.
  Removal outcome = Removal::wait;
  if (!quillane::win32::retry_while_in_use(
          [&] {
            outcome = remove_if_same(file, *identity);
            return outcome != Removal::wait;
          },
          kInUseTries, kInUsePauseMs)) {
    return kRefused;
  }
  // Only when empty and no installer of ours is putting files in it: what another program, the user or a
  // new installation put there stays.
  if (outcome == Removal::removed && !installer_running()) RemoveDirectoryW(dir.c_str());
  return 0;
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
  auto options = command_line_options();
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

// A start refused for one of these stays refused however often it is tried (installer/start_program.nsh
// keeps the same list): the file is missing or no program for this PC, a virus scanner or a policy forbids
// it, it needs elevation. Others (a file in use, memory short for a moment) may pass.
bool lasting_refusal(DWORD error) {
  // By number: the cross-compiler's headers lack some of the names.
  constexpr DWORD kLasting[] = {
      2,     // ERROR_FILE_NOT_FOUND
      3,     // ERROR_PATH_NOT_FOUND
      193,   // ERROR_BAD_EXE_FORMAT
      216,   // ERROR_EXE_MACHINE_TYPE_MISMATCH
      225,   // ERROR_VIRUS_INFECTED
      226,   // ERROR_VIRUS_DELETED
      740,   // ERROR_ELEVATION_REQUIRED
      1259,  // ERROR_APPHELP_BLOCK
      1260,  // ERROR_ACCESS_DISABLED_BY_POLICY
      4551,  // ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION
  };
  for (DWORD lasting : kLasting) {
    if (error == lasting) return true;
  }
  return false;
}

// Windows' own text for an error code, on one line.
std::string windows_text(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string line =
      length == 0 ? std::string("Windows gave no text for it") : to_utf8(std::wstring_view(text, length));
  LocalFree(text);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
  return line;
}

// The programs are started as the Run key starts them: with no standard handles, so they log to their files.
// (Under Wine a child otherwise inherits the installer's own redirected output.) Neither gets the installer's
// settings: the helper's environment has had them removed.
int launch(const std::string& folder, const std::wstring& exe) {
  for (const wchar_t* name :
       {L"QUILLANE_SETUP_COMMAND_LINE", L"QUILLANE_SETUP_PASSPHRASE", L"QUILLANE_SETUP_FOLDER"}) {
    SetEnvironmentVariableW(name, nullptr);
  }
  const std::wstring dir = to_wide(folder);
  const std::wstring path = dir + L"\\" + exe;
  std::wstring command = L"\"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION info{};
  for (int tried = 1;; ++tried) {
    if (CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(),
                       &startup, &info)) {
      break;
    }
    const DWORD error = GetLastError();
    if (tried >= kStartTries || lasting_refusal(error)) {
      say("Could not start " + to_utf8(path) + ": " + windows_text(error) + " (error " +
          std::to_string(error) + ")");
      return kRefused;
    }
    Sleep(kStartPauseMs);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 0;
}

// With /START the service is to run now and at every logon: an autostart entry the user switched off in
// Windows' list of startup apps (kept, and skipped at logon) is switched on again.
int start_requested() {
  if (!command_line_options().start) return 1;
  auto registry = quillane::Registry::Create();
  if (auto line = quillane::switch_startup_entry_on(*registry, quillane::kAutostartName)) say(*line);
  return 0;
}

int run(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"options") return read_options();
  if (mode == L"folder") return check_folder();
  if (mode == L"protect") return protect();
  if (mode == L"deployment") return decide_deployment();
  if (mode == L"page") return check_page();
  if (mode == L"start") return start_requested();
  if (mode == L"stop") return stop_programs();
  if (mode == L"launch" && argc == 3) return launch(variable("QUILLANE_SETUP_FOLDER"), argv[2]);
  if (mode == L"tidy") return tidy(variable("QUILLANE_SETUP_FOLDER"));
  say("usage: install_helper options|folder|protect|deployment|page|start|stop|launch EXE|tidy");
  return 64;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int code = run(argc, argv);
  answer(code);
  return code;
}
