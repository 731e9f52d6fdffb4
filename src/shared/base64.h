#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillane {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
[[nodiscard]] std::string base64_encode(std::string_view bytes);
// Appends the encoding of `size` bytes to `out`, for callers that build a larger text around it.
void base64_encode_append(const unsigned char* bytes, std::size_t size, std::string& out);

// Decodes standard Base64, skipping every character outside the alphabet (line breaks, blanks). No value for
// wrong padding: a lone trailing character, "=" anywhere but at the end, or more padding than the length needs.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quillane
