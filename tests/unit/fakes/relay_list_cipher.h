#pragma once

#include <openssl/evp.h>

#include <string>

#include "platform/crypto.h"

namespace quillane::testing {

// The web service's side of the relay-list cipher, made with OpenSSL alone so that it checks the product's
// decryption rather than mirroring it: AES-256-CBC with key SHA-256(passphrase), PKCS#7, then Base64.
inline std::string encrypt_relay_list(const std::string& passphrase, const AesIv& iv,
                                      const std::string& plain) {
  unsigned char key[32];
  unsigned int key_length = 0;
  EVP_Digest(passphrase.data(), passphrase.size(), key, &key_length, EVP_sha256(), nullptr);
  std::string cipher(plain.size() + 16, '\0');
  auto* out = reinterpret_cast<unsigned char*>(cipher.data());
  int n1 = 0, n2 = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv.data());
  EVP_EncryptUpdate(ctx, out, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  cipher.resize(static_cast<std::size_t>(n1 + n2));
  std::string base64(4 * ((cipher.size() + 2) / 3) + 1, '\0');
  int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                      reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size()));
  base64.resize(static_cast<std::size_t>(length));
  return base64;
}

// A getserverlists.php reply body carrying `plain` as the encrypted relay list.
inline std::string relay_list_reply(const std::string& passphrase, const AesIv& iv,
                                    const std::string& plain) {
  return R"({"status": "success", "data": ")" + encrypt_relay_list(passphrase, iv, plain) + R"("})";
}

}  // namespace quillane::testing
