#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillane {

using Sha256Digest = std::array<std::uint8_t, 32>;
using AesKey256 = std::array<std::uint8_t, 32>;
using AesIv = std::array<std::uint8_t, 16>;

// The two primitives the product needs. Safe to call from any thread.
class Crypto {
 public:
  virtual ~Crypto() = default;

  // No value when the primitive fails.
  [[nodiscard]] virtual std::optional<Sha256Digest> sha256(std::string_view data) const = 0;
  // Raw AES-256-CBC decryption of whole blocks; padding is left in place for the caller to check. No value
  // when the ciphertext is empty or not a multiple of 16 bytes, or the primitive fails.
  [[nodiscard]] virtual std::optional<std::string> aes256_cbc_decrypt(const AesKey256& key, const AesIv& iv,
                                                                      std::string_view ciphertext) const = 0;

  static std::unique_ptr<Crypto> Create();
};

}  // namespace quillane
