// BCrypt's SHA-256 and AES-256-CBC against published vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "hex.h"
#include "platform/crypto.h"

namespace quillane::win32 {
namespace {

using testing::from_hex;
using testing::to_hex;

template <typename Array>
Array array_from_hex(std::string_view hex) {
  std::string bytes = from_hex(hex);
  Array out{};
  EXPECT_EQ(bytes.size(), out.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

TEST(Win32Crypto, Sha256MatchesFips180Vectors) {
  auto crypto = Crypto::Create();
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    auto result = crypto->sha256(c.input);
    ASSERT_TRUE(result) << c.input;
    const Sha256Digest& digest = *result;
    EXPECT_EQ(to_hex(std::string(digest.begin(), digest.end())), c.digest) << c.input;
  }
}

// NIST SP 800-38A, F.2.6 CBC-AES256.Decrypt: four blocks, padding left in place.
TEST(Win32Crypto, Aes256CbcDecryptsTheNistVector) {
  auto crypto = Crypto::Create();
  auto key = array_from_hex<AesKey256>("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  auto iv = array_from_hex<AesIv>("000102030405060708090a0b0c0d0e0f");
  const std::string ciphertext = from_hex(
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
  const std::string plaintext =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

  auto plain = crypto->aes256_cbc_decrypt(key, iv, ciphertext);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(to_hex(*plain), plaintext);
  // The IV is the caller's: a second call with the same one gives the same text.
  auto again = crypto->aes256_cbc_decrypt(key, iv, ciphertext);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(to_hex(*again), plaintext);
  // CBC: the second block alone decrypts with the first ciphertext block as its IV.
  auto chained_iv = array_from_hex<AesIv>(to_hex(ciphertext.substr(0, 16)));
  auto second = crypto->aes256_cbc_decrypt(key, chained_iv, ciphertext.substr(16, 16));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(to_hex(*second), plaintext.substr(32, 32));

  for (std::size_t size : {0u, 1u, 15u, 17u, 63u}) {
    EXPECT_EQ(crypto->aes256_cbc_decrypt(key, iv, ciphertext.substr(0, size)), std::nullopt) << size;
  }
}

}  // namespace
}  // namespace quillane::win32
