#include "html/style.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "shared/text.h"

namespace quillane::html {
namespace {

struct NamedColor {
  std::string_view name;
  std::uint32_t rgb;
};

constexpr NamedColor kColors[] = {
    {"aqua", 0x00FFFF},       {"beige", 0xF5F5DC},       {"black", 0x000000},     {"blue", 0x0000FF},
    {"brown", 0xA52A2A},      {"coral", 0xFF7F50},       {"crimson", 0xDC143C},   {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},   {"darkgray", 0xA9A9A9},    {"darkgreen", 0x006400}, {"darkgrey", 0xA9A9A9},
    {"darkorange", 0xFF8C00}, {"darkred", 0x8B0000},     {"fuchsia", 0xFF00FF},   {"gold", 0xFFD700},
    {"gray", 0x808080},       {"green", 0x008000},       {"grey", 0x808080},      {"indigo", 0x4B0082},
    {"khaki", 0xF0E68C},      {"lightblue", 0xADD8E6},   {"lightgray", 0xD3D3D3}, {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},  {"lightyellow", 0xFFFFE0}, {"lime", 0x00FF00},      {"magenta", 0xFF00FF},
    {"maroon", 0x800000},     {"navy", 0x000080},        {"olive", 0x808000},     {"orange", 0xFFA500},
    {"pink", 0xFFC0CB},       {"purple", 0x800080},      {"red", 0xFF0000},       {"royalblue", 0x4169E1},
    {"salmon", 0xFA8072},     {"silver", 0xC0C0C0},      {"skyblue", 0x87CEEB},   {"steelblue", 0x4682B4},
    {"teal", 0x008080},       {"tomato", 0xFF6347},      {"violet", 0xEE82EE},    {"white", 0xFFFFFF},
    {"yellow", 0xFFFF00},
};

std::string lower_trimmed(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<double> number_prefix(std::string_view text, std::size_t& used) {
  double value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  used = static_cast<std::size_t>(result.ptr - text.data());
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<Color> hex_color(std::string_view hex) {
  std::vector<int> d;
  for (char c : hex) {
    int v = hex_digit(c);
    if (v < 0) return std::nullopt;
    d.push_back(v);
  }
  if (d.size() == 3) {
    return Color{static_cast<std::uint8_t>(d[0] * 17), static_cast<std::uint8_t>(d[1] * 17),
                 static_cast<std::uint8_t>(d[2] * 17)};
  }
  if (d.size() == 6) {
    return Color{static_cast<std::uint8_t>(d[0] * 16 + d[1]), static_cast<std::uint8_t>(d[2] * 16 + d[3]),
                 static_cast<std::uint8_t>(d[4] * 16 + d[5])};
  }
  return std::nullopt;
}

ParsedColor rgb_function(std::string_view args) {
  std::vector<double> parts;
  std::string current;
  std::string text(args);
  for (char& c : text) {
    if (c == ',' || c == '/') c = ' ';
  }
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    std::size_t used = 0;
    auto value = number_prefix(std::string_view(text).substr(i), used);
    if (!value) return {};
    i += used;
    bool percent = i < text.size() && text[i] == '%';
    if (percent) ++i;
    parts.push_back(percent ? *value * (parts.size() < 3 ? 2.55 : 0.01) : *value);
  }
  if (parts.size() != 3 && parts.size() != 4) return {};
  if (parts.size() == 4 && parts[3] <= 0) return {true, std::nullopt};
  auto channel = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  return {true, Color{channel(parts[0]), channel(parts[1]), channel(parts[2])}};
}

// The first family named, in its own letter case; the generic names map to our two faces.
void apply_family(std::string_view value, Style& style) {
  std::string name(value.substr(0, value.find(',')));
  std::erase(name, '"');
  std::erase(name, '\'');
  name.erase(0, name.find_first_not_of(" \t"));
  name.erase(name.find_last_not_of(" \t") + 1);
  std::string generic = lower_trimmed(name);
  style.monospace = generic == "monospace" || generic == "courier" || generic == "courier new";
  bool system = generic.empty() || generic == "serif" || generic == "sans-serif" || generic == "system-ui";
  style.family = style.monospace || system ? FontFamily() : FontFamily(name);
}

}  // namespace

FontFamily::FontFamily(std::string_view name) {
  std::string_view kept = utf16_prefix(name, kMaxFamilyLength);
  if (!kept.empty()) name_ = std::make_shared<const std::string>(kept);
}

Style Style::inherited() const {
  Style s = *this;
  s.background.reset();
  return s;
}

ParsedColor parse_color(std::string_view text, bool legacy) {
  std::string t = lower_trimmed(text);
  if (t.empty()) return {};
  if (t == "transparent") return {true, std::nullopt};
  if (t[0] == '#') {
    auto c = hex_color(std::string_view(t).substr(1));
    return c ? ParsedColor{true, c} : ParsedColor{};
  }
  if ((t.rfind("rgb(", 0) == 0 || t.rfind("rgba(", 0) == 0) && t.back() == ')') {
    std::size_t open = t.find('(');
    return rgb_function(std::string_view(t).substr(open + 1, t.size() - open - 2));
  }
  for (const NamedColor& n : kColors) {
    if (n.name == t) {
      return {true, Color{static_cast<std::uint8_t>(n.rgb >> 16), static_cast<std::uint8_t>(n.rgb >> 8),
                          static_cast<std::uint8_t>(n.rgb)}};
    }
  }
  if (legacy && t.size() == 6) {
    auto c = hex_color(t);
    if (c) return {true, c};
  }
  return {};
}

std::optional<double> parse_font_size(std::string_view text, double parent) {
  std::string t = lower_trimmed(text);
  struct Keyword {
    std::string_view name;
    double px;
  };
  static constexpr Keyword kKeywords[] = {{"xx-small", 9},  {"x-small", 10},  {"small", 13},
                                          {"medium", 16},   {"large", 18},    {"x-large", 24},
                                          {"xx-large", 32}, {"xxx-large", 48}};
  for (const Keyword& k : kKeywords) {
    if (k.name == t) return k.px;
  }
  if (t == "smaller") return std::clamp(parent / 1.2, kMinFontSize, kMaxFontSize);
  if (t == "larger") return std::clamp(parent * 1.2, kMinFontSize, kMaxFontSize);
  std::size_t used = 0;
  auto value = number_prefix(t, used);
  if (!value || *value < 0) return std::nullopt;
  std::string_view unit = std::string_view(t).substr(used);
  double px = 0;
  if (unit == "px" || unit.empty()) {
    px = *value;
  } else if (unit == "pt") {
    px = *value * 96.0 / 72.0;
  } else if (unit == "em") {
    px = *value * parent;
  } else if (unit == "rem") {
    px = *value * 16.0;
  } else if (unit == "%") {
    px = *value * parent / 100.0;
  } else {
    return std::nullopt;
  }
  return std::clamp(px, kMinFontSize, kMaxFontSize);
}

void apply_declarations(std::string_view declarations, double parent_size, Style& style) {
  std::size_t start = 0;
  while (start <= declarations.size()) {
    std::size_t end = declarations.find(';', start);
    if (end == std::string_view::npos) end = declarations.size();
    std::string_view declaration = declarations.substr(start, end - start);
    start = end + 1;
    std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    std::string property = lower_trimmed(declaration.substr(0, colon));
    std::string value = lower_trimmed(declaration.substr(colon + 1));
    if (std::size_t bang = value.find("!important"); bang != std::string::npos) {
      value = lower_trimmed(std::string_view(value).substr(0, bang));
    }
    if (property == "color") {
      ParsedColor c = parse_color(value);
      if (c.color) style.color = *c.color;
    } else if (property == "background-color" || property == "background") {
      ParsedColor c = parse_color(value);
      if (!c.is_colour && property == "background") {
        // The shorthand: the first of its words that is a colour.
        for (std::size_t p = 0; p < value.size();) {
          std::size_t q = value.find(' ', p);
          if (q == std::string::npos) q = value.size();
          c = parse_color(std::string_view(value).substr(p, q - p));
          if (c.is_colour) break;
          p = q + 1;
        }
      }
      if (c.is_colour) style.background = c.color;
    } else if (property == "font-size") {
      if (auto size = parse_font_size(value, parent_size)) style.font_size = *size;
    } else if (property == "font-weight") {
      std::size_t used = 0;
      auto weight = number_prefix(value, used);
      if (value == "bold" || value == "bolder" || (weight && used == value.size() && *weight >= 600)) {
        style.bold = true;
      } else if (value == "normal" || value == "lighter" || (weight && used == value.size())) {
        style.bold = false;
      }
    } else if (property == "font-style") {
      if (value == "italic" || value == "oblique") style.italic = true;
      if (value == "normal") style.italic = false;
    } else if (property == "font-family") {
      apply_family(declaration.substr(colon + 1), style);
    } else if (property == "text-align") {
      if (value == "center" || value == "-webkit-center") style.align = Align::center;
      if (value == "right" || value == "end") style.align = Align::right;
      if (value == "left" || value == "start" || value == "justify") style.align = Align::left;
    } else if (property == "text-decoration" || property == "text-decoration-line") {
      if (value.find("underline") != std::string::npos) style.underline = true;
      if (value.find("line-through") != std::string::npos) style.strike = true;
      if (value == "none") style.underline = style.strike = false;
    }
  }
}

}  // namespace quillane::html
