#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillane::html {

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Color&) const = default;
};

enum class Align { left, center, right };

// GDI takes a face name of at most this many UTF-16 units (LF_FACESIZE less its terminator): more is never
// used.
inline constexpr std::size_t kMaxFamilyLength = 31;

// A font family's name, made once where a declaration names it and shared, immutable, by every style that
// inherits it and by every run and font of the layout: copying one copies a pointer, so a long name costs
// its length once, not once per node, word or space.
class FontFamily {
 public:
  FontFamily() = default;  // the system's message font
  // `name` cut after kMaxFamilyLength UTF-16 units, at a character boundary; empty names the default.
  explicit FontFamily(std::string_view name);
  [[nodiscard]] bool empty() const { return !name_; }
  [[nodiscard]] std::string_view name() const {
    return name_ ? std::string_view(*name_) : std::string_view();
  }
  bool operator==(const FontFamily& other) const { return name() == other.name(); }

 private:
  std::shared_ptr<const std::string> name_;
};

// What the text of an element looks like. Everything but `background` is inherited by its children.
struct Style {
  Color color{0, 0, 0};
  std::optional<Color> background;
  double font_size = 16.0;  // pixels
  FontFamily family;        // empty: the system's message font
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool monospace = false;
  bool preformatted = false;
  Align align = Align::left;

  // The inherited part of this style, as a child starts from it.
  [[nodiscard]] Style inherited() const;
};

// Font sizes from hostile input are held to this range, so no text can become invisible or enormous.
inline constexpr double kMinFontSize = 4.0;
inline constexpr double kMaxFontSize = 400.0;

// CSS colours: #rgb, #rrggbb, rgb()/rgba() with numbers or percentages, and the common names. `legacy`
// accepts the six hex digits without "#" that old HTML attributes use. "transparent" (or an alpha of 0)
// is no colour; a value that is not a colour is no value either, so callers tell them apart by `is_colour`.
struct ParsedColor {
  bool is_colour = false;
  std::optional<Color> color;  // no value: transparent
};
[[nodiscard]] ParsedColor parse_color(std::string_view text, bool legacy = false);

// A CSS font-size against the parent's size: px, pt, em, rem, %, the keywords; no value when it is not one.
[[nodiscard]] std::optional<double> parse_font_size(std::string_view text, double parent);

// The declarations of a style attribute ("color: red; font-size: 12pt") applied to `style`, whose
// inherited part came from the parent (`parent_size` for relative sizes). Unknown or malformed
// declarations are skipped.
void apply_declarations(std::string_view declarations, double parent_size, Style& style);

}  // namespace quillane::html
