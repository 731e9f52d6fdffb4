#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillane {

// The installer's own options: QuillaneSetup.exe /S /URL=https://host/path/ /PASSPHRASE=... /IV=<32 hex
// digits> /SOURCE=... /START /D=<folder>. NSIS's option parser ends a value at the next "/", which every URL
// holds, and NSIS keeps only the first 1,024 characters of its command line, so the whole command line is
// split here the way Windows programs split theirs, and each whole argument is one option.
struct InstallOptions {
  std::optional<std::string> url;
  std::optional<std::string> passphrase;
  std::optional<std::string> iv;
  std::optional<std::string> source;
  bool start = false;
  bool silent = false;                // /S
  std::optional<std::string> folder;  // /D=, as NSIS takes it or quoted as one argument

  [[nodiscard]] bool any_value() const { return url || passphrase || iv || source; }
};

// Splits parameters into arguments by the rules of CommandLineToArgvW for every argument after the
// program's name: blanks separate, double quotes group (and "" inside quotes is one quote), backslashes
// are literal unless they come before a quote.
[[nodiscard]] std::vector<std::string> split_command_line(std::string_view parameters);

// Reads the options, names in any letter case, the last of a repeated option winning. Unknown arguments
// (NSIS's own /NCRC) are left alone. /S and /D= are NSIS's and case-sensitive as NSIS reads them. An
// unquoted /D= takes the rest of the line, blanks included, as NSIS does; a quoted "/D=..." (as deployment
// tools pass a folder with blanks, and NSIS ignores) is one argument, and options may follow it.
[[nodiscard]] InstallOptions parse_install_options(std::string_view parameters);

// The same for a whole command line as GetCommandLineW gives it: the program's name first.
[[nodiscard]] InstallOptions parse_installer_command_line(std::string_view command_line);

// A Windows folder in one spelling: backslashes, no trailing one (but a drive root's). Empty when `folder`
// is not a full path (a drive letter and a backslash, or \\server\share) or holds a character that Windows
// forbids in names.
[[nodiscard]] std::string normalized_folder(std::string_view folder);

// True when both name the same folder (letter case and the kind of slash ignored).
[[nodiscard]] bool same_folder(std::string_view a, std::string_view b);

// True when `path` lies inside `folder`, at any depth, or is the folder itself.
[[nodiscard]] bool is_within(std::string_view path, std::string_view folder);

}  // namespace quillane
