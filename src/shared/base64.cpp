#include "shared/base64.h"

#include <array>

namespace quillane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> make_decoding_table() {
  std::array<signed char, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return table;
}
constexpr auto kDecoding = make_decoding_table();

}  // namespace

void base64_encode_append(const unsigned char* bytes, std::size_t size, std::string& out) {
  std::size_t start = out.size();
  out.resize(start + (size + 2) / 3 * 4);
  char* p = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    unsigned v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = kAlphabet[(v >> 6) & 63];
    p[3] = kAlphabet[v & 63];
    p += 4;
  }
  if (size - i == 1) {
    unsigned v = unsigned(bytes[i]) << 16;
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = '=';
    p[3] = '=';
  } else if (size - i == 2) {
    unsigned v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8);
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = kAlphabet[(v >> 6) & 63];
    p[3] = '=';
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_encode_append(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned accumulator = 0;
  int symbols = 0;  // alphabet characters in the current quantum
  int padding = 0;  // "=" seen so far; only more "=" (or skipped characters) may follow
  for (char c : text) {
    if (c == '=') {
      // Padding completes a quantum of two or three symbols, and nothing else.
      if (symbols < 2 || symbols + padding >= 4) return std::nullopt;
      ++padding;
      continue;
    }
    int value = kDecoding[static_cast<unsigned char>(c)];
    if (value < 0) continue;
    if (padding > 0) return std::nullopt;
    accumulator = (accumulator << 6) | static_cast<unsigned>(value);
    if (++symbols == 4) {
      out += static_cast<char>((accumulator >> 16) & 0xFF);
      out += static_cast<char>((accumulator >> 8) & 0xFF);
      out += static_cast<char>(accumulator & 0xFF);
      accumulator = 0;
      symbols = 0;
    }
  }
  if (padding > 0) {
    if (symbols + padding != 4) return std::nullopt;
  } else if (symbols != 0) {
    // A quantum without its padding is a wrong length.
    return std::nullopt;
  }
  if (symbols == 2) {
    out += static_cast<char>((accumulator >> 4) & 0xFF);
  } else if (symbols == 3) {
    out += static_cast<char>((accumulator >> 10) & 0xFF);
    out += static_cast<char>((accumulator >> 2) & 0xFF);
  }
  return out;
}

}  // namespace quillane
