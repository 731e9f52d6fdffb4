#include "installer/install_options.h"

#include <cctype>

#include "shared/text.h"

namespace quillane {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The value of `argument` when it is the option `lower_name` ("/url="), in any letter case.
std::optional<std::string> option_value(const std::string& argument, std::string_view lower_name) {
  if (!starts_with_ignoring_case(argument, lower_name)) return std::nullopt;
  return argument.substr(lower_name.size());
}

// A Windows path compared without regard to letter case or the kind of slash.
std::string comparable_path(std::string_view path) {
  std::string result(path);
  for (char& c : result) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '/') c = '\\';
  }
  return result;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i == text.size()) break;
    std::string argument;
    bool quoted = false;
    while (i < text.size() && (quoted || !is_blank(text[i]))) {
      if (text[i] == '\\') {
        std::size_t count = 0;
        while (i < text.size() && text[i] == '\\') ++count, ++i;
        if (i < text.size() && text[i] == '"') {
          argument.append(count / 2, '\\');
          if (count % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(count, '\\');
        }
      } else if (text[i] == '"') {
        if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
          argument += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += text[i++];
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

InstallOptions parse_install_options(std::string_view parameters) {
  InstallOptions options;
  for (const std::string& argument : split_command_line(parameters)) {
    // NSIS takes everything after /D= as the folder, blanks included; nothing after it is an option.
    if (argument.rfind("/D=", 0) == 0) break;
    if (auto v = option_value(argument, "/url="))
      options.url = v;
    else if (auto v = option_value(argument, "/passphrase="))
      options.passphrase = v;
    else if (auto v = option_value(argument, "/iv="))
      options.iv = v;
    else if (auto v = option_value(argument, "/source="))
      options.source = v;
    else if (argument.size() == 6 && starts_with_ignoring_case(argument, "/start"))
      options.start = true;
  }
  return options;
}

bool is_in_folder(std::string_view path, std::string_view folder) {
  std::string file = comparable_path(path);
  std::string dir = comparable_path(folder);
  while (!dir.empty() && dir.back() == '\\') dir.pop_back();
  auto slash = file.rfind('\\');
  return !dir.empty() && slash != std::string::npos && file.substr(0, slash) == dir;
}

}  // namespace quillane
