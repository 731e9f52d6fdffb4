#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillane {

// The installer's own options: QuillaneSetup.exe /S /URL=https://host/path/ /PASSPHRASE=... /IV=<32 hex
// digits> /SOURCE=... /START. NSIS's option parser ends a value at the next "/", which every URL holds, so
// the parameters are split here the way Windows programs split their command line, and each whole argument
// is one option.
struct InstallOptions {
  std::optional<std::string> url;
  std::optional<std::string> passphrase;
  std::optional<std::string> iv;
  std::optional<std::string> source;
  bool start = false;

  [[nodiscard]] bool any_value() const { return url || passphrase || iv || source; }
};

// Splits parameters into arguments by the rules of CommandLineToArgvW for every argument after the
// program's name: blanks separate, double quotes group (and "" inside quotes is one quote), backslashes
// are literal unless they come before a quote.
[[nodiscard]] std::vector<std::string> split_command_line(std::string_view parameters);

// Reads the options, names in any letter case, the last of a repeated option winning. Unknown arguments
// (NSIS's own /S and /NCRC) are left alone; NSIS's /D=, which must come last and may hold blanks, ends them.
[[nodiscard]] InstallOptions parse_install_options(std::string_view parameters);

// True when the file at `path` lies directly in `folder` (Windows paths, letter case ignored).
[[nodiscard]] bool is_in_folder(std::string_view path, std::string_view folder);

}  // namespace quillane
