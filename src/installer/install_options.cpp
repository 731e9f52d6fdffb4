#include "installer/install_options.h"

#include <cctype>

#include "shared/text.h"

namespace quillane {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One argument, and where its text stood in the line (NSIS's /D= reads the line itself, not arguments).
struct Argument {
  std::string value;
  std::size_t begin = 0;
  bool quoted = false;  // a double quote stood somewhere in its text
};

std::vector<Argument> split_arguments(std::string_view text) {
  std::vector<Argument> arguments;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i == text.size()) break;
    Argument argument;
    argument.begin = i;
    bool quoted = false;
    while (i < text.size() && (quoted || !is_blank(text[i]))) {
      if (text[i] == '\\') {
        std::size_t count = 0;
        while (i < text.size() && text[i] == '\\') ++count, ++i;
        if (i < text.size() && text[i] == '"') {
          argument.value.append(count / 2, '\\');
          if (count % 2 == 1) {
            argument.value += '"';
            argument.quoted = true;
            ++i;
          }
        } else {
          argument.value.append(count, '\\');
        }
      } else if (text[i] == '"') {
        argument.quoted = true;
        if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
          argument.value += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument.value += text[i++];
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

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
  while (result.size() > 1 && result.back() == '\\' && !(result.size() == 3 && result[1] == ':')) {
    result.pop_back();
  }
  return result;
}

std::string_view trimmed_end(std::string_view text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> values;
  for (Argument& argument : split_arguments(text)) values.push_back(std::move(argument.value));
  return values;
}

InstallOptions parse_install_options(std::string_view parameters) {
  InstallOptions options;
  for (const Argument& argument : split_arguments(parameters)) {
    const std::string& a = argument.value;
    if (a.rfind("/D=", 0) == 0) {
      if (argument.quoted) {
        options.folder = a.substr(3);
        continue;
      }
      // NSIS takes everything after /D= as the folder, blanks included; nothing after it is an option.
      options.folder = std::string(trimmed_end(parameters.substr(argument.begin + 3)));
      break;
    }
    if (auto v = option_value(a, "/url="))
      options.url = v;
    else if (auto v = option_value(a, "/passphrase="))
      options.passphrase = v;
    else if (auto v = option_value(a, "/iv="))
      options.iv = v;
    else if (auto v = option_value(a, "/source="))
      options.source = v;
    else if (a.size() == 6 && starts_with_ignoring_case(a, "/start"))
      options.start = true;
    else if (a == "/S")
      options.silent = true;
  }
  return options;
}

InstallOptions parse_installer_command_line(std::string_view command_line) {
  // The program's name ends at its closing quote or at the first blank, with no escapes.
  std::size_t i = 0;
  if (!command_line.empty() && command_line[0] == '"') {
    i = command_line.find('"', 1);
    i = i == std::string_view::npos ? command_line.size() : i + 1;
  }
  while (i < command_line.size() && !is_blank(command_line[i])) ++i;
  return parse_install_options(command_line.substr(i));
}

std::string normalized_folder(std::string_view folder) {
  std::string result(folder);
  for (char& c : result) {
    if (c == '/') c = '\\';
  }
  const bool drive = result.size() >= 3 && std::isalpha(static_cast<unsigned char>(result[0])) &&
                     result[1] == ':' && result[2] == '\\';
  const bool share = result.size() > 2 && result[0] == '\\' && result[1] == '\\' && result[2] != '\\';
  if (!drive && !share) return "";
  for (std::size_t i = 0; i < result.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(result[i]);
    if (c < 32 || c == '"' || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' ||
        (c == ':' && i != 1)) {
      return "";
    }
  }
  while (result.size() > 3 && result.back() == '\\') result.pop_back();
  return result;
}

bool same_folder(std::string_view a, std::string_view b) { return comparable_path(a) == comparable_path(b); }

bool is_within(std::string_view path, std::string_view folder) {
  const std::string p = comparable_path(path);
  std::string dir = comparable_path(folder);
  if (dir.empty()) return false;
  if (p == dir) return true;
  if (dir.back() != '\\') dir += '\\';
  return p.rfind(dir, 0) == 0;
}

}  // namespace quillane
