#include "html/tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>
#include <utility>

namespace quillane::html {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct NamedReference {
  std::string_view name;
  char32_t code_point;
};

// The references real messages use; sorted by name for the binary search.
constexpr NamedReference kNamed[] = {
    {"AElig", 0xC6},    {"Aacute", 0xC1},  {"Acirc", 0xC2},   {"Agrave", 0xC0},   {"Aring", 0xC5},
    {"Atilde", 0xC3},   {"Auml", 0xC4},    {"Ccedil", 0xC7},  {"Eacute", 0xC9},   {"Ecirc", 0xCA},
    {"Egrave", 0xC8},   {"Euml", 0xCB},    {"Iacute", 0xCD},  {"Icirc", 0xCE},    {"Igrave", 0xCC},
    {"Iuml", 0xCF},     {"Ntilde", 0xD1},  {"Oacute", 0xD3},  {"Ocirc", 0xD4},    {"Ograve", 0xD2},
    {"Oslash", 0xD8},   {"Otilde", 0xD5},  {"Ouml", 0xD6},    {"Uacute", 0xDA},   {"Ucirc", 0xDB},
    {"Ugrave", 0xD9},   {"Uuml", 0xDC},    {"Yacute", 0xDD},  {"aacute", 0xE1},   {"acirc", 0xE2},
    {"aelig", 0xE6},    {"agrave", 0xE0},  {"amp", 0x26},     {"apos", 0x27},     {"aring", 0xE5},
    {"atilde", 0xE3},   {"auml", 0xE4},    {"bdquo", 0x201E}, {"bull", 0x2022},   {"ccedil", 0xE7},
    {"cent", 0xA2},     {"check", 0x2713}, {"copy", 0xA9},    {"darr", 0x2193},   {"deg", 0xB0},
    {"divide", 0xF7},   {"eacute", 0xE9},  {"ecirc", 0xEA},   {"egrave", 0xE8},   {"emsp", 0x2003},
    {"ensp", 0x2002},   {"euml", 0xEB},    {"euro", 0x20AC},  {"frac12", 0xBD},   {"frac14", 0xBC},
    {"frac34", 0xBE},   {"gt", 0x3E},      {"harr", 0x2194},  {"hearts", 0x2665}, {"hellip", 0x2026},
    {"iacute", 0xED},   {"icirc", 0xEE},   {"iexcl", 0xA1},   {"igrave", 0xEC},   {"iquest", 0xBF},
    {"iuml", 0xEF},     {"laquo", 0xAB},   {"larr", 0x2190},  {"ldquo", 0x201C},  {"lsaquo", 0x2039},
    {"lsquo", 0x2018},  {"lt", 0x3C},      {"mdash", 0x2014}, {"micro", 0xB5},    {"middot", 0xB7},
    {"nbsp", 0xA0},     {"ndash", 0x2013}, {"not", 0xAC},     {"ntilde", 0xF1},   {"oacute", 0xF3},
    {"ocirc", 0xF4},    {"ograve", 0xF2},  {"ordf", 0xAA},    {"ordm", 0xBA},     {"oslash", 0xF8},
    {"otilde", 0xF5},   {"ouml", 0xF6},    {"para", 0xB6},    {"plusmn", 0xB1},   {"pound", 0xA3},
    {"quot", 0x22},     {"raquo", 0xBB},   {"rarr", 0x2192},  {"rdquo", 0x201D},  {"reg", 0xAE},
    {"rsaquo", 0x203A}, {"rsquo", 0x2019}, {"sbquo", 0x201A}, {"sect", 0xA7},     {"shy", 0xAD},
    {"sup1", 0xB9},     {"sup2", 0xB2},    {"sup3", 0xB3},    {"szlig", 0xDF},    {"thinsp", 0x2009},
    {"times", 0xD7},    {"trade", 0x2122}, {"uacute", 0xFA},  {"uarr", 0x2191},   {"ucirc", 0xFB},
    {"ugrave", 0xF9},   {"uuml", 0xFC},    {"yacute", 0xFD},  {"yen", 0xA5},      {"yuml", 0xFF},
};

// Names that browsers also accept without the ";" (the old HTML 2 set, as far as it is listed above).
constexpr std::string_view kLegacy[] = {"amp", "copy", "gt", "lt", "nbsp", "quot", "reg"};

// Numeric references to the C1 controls mean the Windows-1252 characters, as in browsers.
constexpr std::array<char32_t, 32> kWindows1252 = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const NamedReference* find_named(std::string_view name) {
  const auto* end = std::end(kNamed);
  const auto* it = std::lower_bound(std::begin(kNamed), end, name,
                                    [](const NamedReference& r, std::string_view n) { return r.name < n; });
  return it != end && it->name == name ? it : nullptr;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A numeric reference at text[i] == '&', text[i + 1] == '#'; returns the characters consumed, 0 for none.
std::size_t numeric_reference(std::string_view text, std::size_t i, std::string& out) {
  std::size_t j = i + 2;
  bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
  if (hex) ++j;
  std::size_t digits_start = j;
  std::uint32_t value = 0;
  bool overflow = false;
  for (; j < text.size(); ++j) {
    int d = hex ? hex_value(text[j]) : (is_digit(text[j]) ? text[j] - '0' : -1);
    if (d < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    if (value > 0x10FFFF) {
      overflow = true;
      value = 0x110000;
    }
  }
  if (j == digits_start) return 0;
  if (j < text.size() && text[j] == ';') ++j;
  char32_t cp = overflow ? kReplacement : static_cast<char32_t>(value);
  if (cp >= 0x80 && cp <= 0x9F) cp = kWindows1252[cp - 0x80];
  if (cp == 0) cp = kReplacement;
  append_utf8(out, cp);
  return j - i;
}

std::size_t named_reference(std::string_view text, std::size_t i, bool in_attribute, std::string& out) {
  std::size_t j = i + 1;
  while (j < text.size() && is_alnum(text[j]) && j - i <= 32) ++j;
  std::string_view name = text.substr(i + 1, j - i - 1);
  if (name.empty()) return 0;
  if (j < text.size() && text[j] == ';') {
    if (const NamedReference* r = find_named(name)) {
      append_utf8(out, r->code_point);
      return j + 1 - i;
    }
  }
  // Without ";": the longest legacy name that starts the run of letters.
  for (std::size_t len = std::min<std::size_t>(name.size(), 4); len >= 2; --len) {
    std::string_view candidate = name.substr(0, len);
    if (std::find(std::begin(kLegacy), std::end(kLegacy), candidate) == std::end(kLegacy)) continue;
    std::size_t after = i + 1 + len;
    if (in_attribute && after < text.size() && (is_alnum(text[after]) || text[after] == '=')) return 0;
    append_utf8(out, find_named(candidate)->code_point);
    return len + 1;
  }
  return 0;
}

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    if (lower(text[at + k]) != prefix[k]) return false;
  }
  return true;
}

class Tokenizer {
 public:
  Tokenizer(std::string_view s, const TokenSink& sink) : s_(s), sink_(sink) {}

  // True when every attribute was kept.
  bool run() {
    while (i_ < s_.size() && !stopped_) {
      std::size_t lt = s_.find('<', i_);
      if (lt == std::string_view::npos) lt = s_.size();
      text_until(lt);
      if (i_ < s_.size()) markup();
    }
    flush_text();
    return !attributes_cut_;
  }

 private:
  void text_until(std::size_t end) {
    pending_text_.append(s_.substr(i_, end - i_));
    i_ = end;
  }

  void flush_text() {
    if (pending_text_.empty()) return;
    Token t;
    t.text = decode_references(pending_text_, false);
    pending_text_.clear();
    emit(t);
  }

  // s_[i_] == '<'.
  void markup() {
    std::size_t next = i_ + 1;
    if (next >= s_.size()) {
      text_until(s_.size());
      return;
    }
    char c = s_[next];
    if (s_.compare(i_, 4, "<!--") == 0) {
      std::size_t end = s_.find("-->", i_ + 4);
      // "<!-->" and "<!--->" end at once, as in browsers.
      if (s_.compare(i_ + 4, 1, ">") == 0) end = i_ + 2;
      if (s_.compare(i_ + 4, 2, "->") == 0) end = i_ + 3;
      skip_past(end, 3);
    } else if (c == '!' || c == '?') {
      skip_past(s_.find('>', next), 1);
    } else if (c == '/') {
      if (next + 1 < s_.size() && is_alpha(s_[next + 1])) {
        tag(true);
      } else {
        // "</>" vanishes; "</ something>" is a bogus comment.
        skip_past(s_.find('>', next), 1);
      }
    } else if (is_alpha(c)) {
      tag(false);
    } else {
      text_until(i_ + 1);
    }
  }

  void skip_past(std::size_t found, std::size_t length) {
    flush_text();
    i_ = found == std::string_view::npos ? s_.size() : found + length;
  }

  void tag(bool end_tag) {
    std::size_t j = i_ + (end_tag ? 2 : 1);
    Token t;
    t.kind = end_tag ? Token::Kind::end_tag : Token::Kind::start_tag;
    names_.clear();
    while (j < s_.size() && !is_space(s_[j]) && s_[j] != '/' && s_[j] != '>') t.name += lower(s_[j++]);
    bool closed = false;
    while (j < s_.size()) {
      char c = s_[j];
      if (is_space(c)) {
        ++j;
      } else if (c == '>') {
        ++j;
        closed = true;
        break;
      } else if (c == '/') {
        ++j;
        if (j < s_.size() && s_[j] == '>') t.self_closing = true;
      } else {
        if (!attribute(j, t)) break;
      }
    }
    if (!closed) {
      // Cut off by the end of the text: browsers drop such a tag.
      flush_text();
      i_ = s_.size();
      return;
    }
    flush_text();
    i_ = j;
    if (end_tag) t.attributes.clear();
    std::string name = t.name;
    bool start = !end_tag;
    emit(t);
    if (start && !stopped_) raw_text(name);
  }

  // An attribute at s_[j]; false when the text ended inside it.
  bool attribute(std::size_t& j, Token& t) {
    Attribute a;
    // A name may begin with "=" (browsers keep it as a name character there).
    do {
      a.name += lower(s_[j++]);
    } while (j < s_.size() && !is_space(s_[j]) && s_[j] != '/' && s_[j] != '>' && s_[j] != '=');
    std::size_t k = j;
    while (k < s_.size() && is_space(s_[k])) ++k;
    if (k < s_.size() && s_[k] == '=') {
      ++k;
      while (k < s_.size() && is_space(s_[k])) ++k;
      if (k >= s_.size()) return false;
      std::string raw;
      if (s_[k] == '"' || s_[k] == '\'') {
        std::size_t close = s_.find(s_[k], k + 1);
        if (close == std::string_view::npos) return false;
        raw = s_.substr(k + 1, close - k - 1);
        k = close + 1;
      } else {
        std::size_t start = k;
        while (k < s_.size() && !is_space(s_[k]) && s_[k] != '>') ++k;
        raw = s_.substr(start, k - start);
      }
      a.value = decode_references(raw, true);
      j = k;
    }
    // The first of duplicates counts, as in browsers; a set of the names seen keeps this linear however
    // many a hostile tag has, and past the cap the rest are read past but not kept.
    if (names_.contains(a.name)) return true;
    if (t.attributes.size() >= kMaxAttributes) {
      attributes_cut_ = true;
      return true;
    }
    names_.insert(a.name);
    t.attributes.push_back(std::move(a));
    return true;
  }

  // After the start tag of an element whose content is not markup: script and style content is dropped
  // (never shown, never run), title and textarea content is plain text.
  void raw_text(const std::string& name) {
    bool dropped = name == "script" || name == "style";
    if (!dropped && name != "title" && name != "textarea") return;
    std::size_t end = s_.size();
    std::string closing = "</" + name;
    for (std::size_t p = s_.find("</", i_); p != std::string_view::npos; p = s_.find("</", p + 2)) {
      std::size_t after = p + closing.size();
      if (starts_with_ci(s_, p, closing) &&
          (after >= s_.size() || is_space(s_[after]) || s_[after] == '/' || s_[after] == '>')) {
        end = p;
        break;
      }
    }
    if (!dropped) text_until(end);
    flush_text();
    i_ = end;
    // The end tag (or the end of the text) follows; a missing end tag still closes the element.
    if (i_ >= s_.size()) {
      Token t;
      t.kind = Token::Kind::end_tag;
      t.name = name;
      emit(t);
    }
  }

  void emit(Token& t) {
    if (!stopped_ && !sink_(t)) stopped_ = true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string pending_text_;
  const TokenSink& sink_;
  bool stopped_ = false;
  std::unordered_set<std::string> names_;  // of the current tag's attributes
  bool attributes_cut_ = false;
};

}  // namespace

const std::string* Token::attribute(std::string_view wanted) const {
  for (const Attribute& a : attributes) {
    if (a.name == wanted) return &a.value;
  }
  return nullptr;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += s[i++];
      continue;
    }
    int length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    char32_t cp = length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    int k = 1;
    for (; k < length && i + k < s.size(); ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    bool ok = length > 0 && k == length && !(length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
              !(length == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (ok) {
      out.append(s.substr(i, length));
      i += length;
    } else {
      append_utf8(out, kReplacement);
      i += std::max(k, 1);
    }
  }
  return out;
}

std::string decode_references(std::string_view text, bool in_attribute) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    std::size_t used = amp + 1 < text.size() && text[amp + 1] == '#'
                           ? numeric_reference(text, amp, out)
                           : named_reference(text, amp, in_attribute, out);
    if (used == 0) {
      out += '&';
      used = 1;
    }
    i = amp + used;
  }
  // A NUL byte in the text is never shown as one.
  std::string result;
  result.reserve(out.size());
  for (char c : out) {
    if (c == '\0') {
      append_utf8(result, kReplacement);
    } else {
      result += c;
    }
  }
  return result;
}

bool tokenize(std::string_view html, const TokenSink& sink) {
  std::string text = valid_utf8(html);
  return Tokenizer(text, sink).run();
}

std::vector<Token> tokenize(std::string_view html) {
  std::vector<Token> tokens;
  (void)tokenize(html, [&tokens](Token& t) {
    tokens.push_back(std::move(t));
    return true;
  });
  return tokens;
}

}  // namespace quillane::html
