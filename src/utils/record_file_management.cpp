#include "utils/record_file_management.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include "shared/failure.h"

namespace quillane {
namespace {

bool is_reserved_device_name(std::string_view name) {
  // Windows matches the part before the first dot, blanks at its end ignored, in any letter case.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 6> kNames{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view reserved : kNames)
    if (upper == reserved) return true;
  if (upper.size() < 4 || (!upper.starts_with("COM") && !upper.starts_with("LPT"))) return false;
  std::string_view number = std::string_view(upper).substr(3);
  // The digits 1 to 9, and the superscript digits one to three, which Windows takes as the same devices.
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The shortest digits that read back as the same double, and among those the closest (std::to_chars), laid
// out as usual for JSON numbers: plain from 1e-4 up to below 1e16, otherwise with an exponent of at least
// two digits ("1e-05"); a whole number keeps ".0".
std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  std::string sign;
  if (text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  const std::size_t e = text.find('e');
  const int exponent = std::stoi(text.substr(e + 1));
  std::string digits = text.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  if (exponent >= -4 && exponent < 16) {
    const int point = exponent + 1;  // digits before the decimal point
    std::string fixed;
    if (point <= 0) {
      fixed = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      fixed = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
      fixed = digits.substr(0, static_cast<std::size_t>(point)) + "." +
              digits.substr(static_cast<std::size_t>(point));
    }
    return sign + fixed;
  }
  std::string mantissa = digits.size() > 1 ? digits.substr(0, 1) + "." + digits.substr(1) : digits;
  std::string magnitude = std::to_string(exponent < 0 ? -exponent : exponent);
  if (magnitude.size() < 2) magnitude.insert(0, "0");
  return sign + mantissa + (exponent < 0 ? "e-" : "e+") + magnitude;
}

void write_value(const Json& value, int depth, std::string& out) {
  const std::string indent(4 * (depth + 1), ' ');
  const std::string closing_indent(4 * depth, ' ');
  if (value.is_object() && !value.empty()) {
    out += "{\r\n";
    std::size_t left = value.size();
    for (const auto& [name, member] : value.items()) {
      out += indent;
      out += Json(name).dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
      out += ": ";
      write_value(member, depth + 1, out);
      out += --left > 0 ? ",\r\n" : "\r\n";
    }
    out += closing_indent + "}";
  } else if (value.is_array() && !value.empty()) {
    out += "[\r\n";
    std::size_t left = value.size();
    for (const auto& element : value) {
      out += indent;
      write_value(element, depth + 1, out);
      out += --left > 0 ? ",\r\n" : "\r\n";
    }
    out += closing_indent + "]";
  } else if (value.is_number_float()) {
    out += format_double(value.get<double>());
  } else {
    // Other scalars and empty containers ("[]", "{}").
    out += value.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
  }
}

}  // namespace

bool is_valid_macro_name(std::string_view name) {
  if (name == "." || name == "..") return false;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/' || c == ':' || byte < 0x20 || byte == 0x7F) return false;
  }
  return !is_reserved_device_name(name);
}

std::string macro_file_path(const GlobalVars& gv, std::string_view name) {
  std::string path = gv.macros_dir.get();
  path += '\\';
  path += name;
  path += ".pmr";
  return path;
}

std::string dump_macro_file(const Json& value) {
  std::string out;
  write_value(value, 0, out);
  return out;
}

void RecordFileManagement::save_macro() {
  const std::string path = gv_.currentmacro.get();
  if (!pf_.files.write_file(path, dump_macro_file(gv_.macro_events.get())))
    throw Failure("The macro cannot be saved to " + path);
}

void RecordFileManagement::load_macro() {
  const std::string path = gv_.currentmacro.get();
  // Read whole and parsed on the caller's thread (the service's connection thread), so a huge file is
  // refused before it is read.
  if (auto size = pf_.files.file_size(path); size && *size > kMacroFileLimit)
    throw Failure("The macro file " + path + " is larger than 64 MB (" + std::to_string(*size) +
                  " bytes) and is not played");
  auto text = pf_.files.read_file(path);
  if (!text) throw Failure("The macro file " + path + " cannot be read");
  // Macro files may be copied in from anywhere, so they are read as outside JSON.
  OutsideJson parsed = parse_outside_json(*text);
  if (!parsed.value) throw Failure("The macro file " + path + " " + parsed.problem);
  gv_.macro_events.set(std::move(*parsed.value));
}

}  // namespace quillane
