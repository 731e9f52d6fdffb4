#pragma once

#include <openssl/evp.h>

#include "platform/crypto.h"

namespace quillane::testing {

// The crypto seam over OpenSSL, so native tests run the real primitives that BCrypt gives on Windows.
class OpenSslCrypto final : public Crypto {
 public:
  std::optional<Sha256Digest> sha256(std::string_view data) const override {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return std::nullopt;
    return digest;
  }

  std::optional<std::string> aes256_cbc_decrypt(const AesKey256& key, const AesIv& iv,
                                                std::string_view ciphertext) const override {
    if (ciphertext.empty() || ciphertext.size() % 16 != 0) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string plain(ciphertext.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n1,
                                reinterpret_cast<const unsigned char*>(ciphertext.data()),
                                static_cast<int>(ciphertext.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    plain.resize(static_cast<std::size_t>(n1 + n2));
    return plain;
  }
};

}  // namespace quillane::testing
