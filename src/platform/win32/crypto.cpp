#include "platform/crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <string>

#include "shared/diag.h"

namespace quillane::win32 {
namespace {

// BCrypt answers NTSTATUS values; only success is told apart from the rest.
constexpr NTSTATUS kSuccess = 0;

// NTSTATUS codes read as hexadecimal (0xC000000D), not as Windows error numbers.
void report_status(const std::string& call, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  diag(call + " failed (NTSTATUS " + code + ")");
}

class AlgorithmHandle {
 public:
  AlgorithmHandle(const wchar_t* algorithm) {
    NTSTATUS status = BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0);
    if (status != kSuccess) {
      handle_ = nullptr;
      report_status("BCryptOpenAlgorithmProvider", status);
    }
  }
  ~AlgorithmHandle() {
    if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  AlgorithmHandle(const AlgorithmHandle&) = delete;
  AlgorithmHandle& operator=(const AlgorithmHandle&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (handle_ != nullptr) BCryptDestroyKey(handle_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  BCRYPT_KEY_HANDLE* out() { return &handle_; }
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

PUCHAR bytes(const void* p) { return static_cast<PUCHAR>(const_cast<void*>(p)); }

class BCryptCrypto final : public Crypto {
 public:
  std::optional<Sha256Digest> sha256(std::string_view data) const override {
    Sha256Digest digest{};
    AlgorithmHandle algorithm(BCRYPT_SHA256_ALGORITHM);
    if (algorithm.get() == nullptr) return std::nullopt;
    NTSTATUS status =
        BCryptHash(algorithm.get(), nullptr, 0, bytes(data.data()), static_cast<ULONG>(data.size()),
                   digest.data(), static_cast<ULONG>(digest.size()));
    if (status != kSuccess) {
      report_status("BCryptHash", status);
      return std::nullopt;
    }
    return digest;
  }

  std::optional<std::string> aes256_cbc_decrypt(const AesKey256& key, const AesIv& iv,
                                                std::string_view ciphertext) const override {
    if (ciphertext.empty() || ciphertext.size() % 16 != 0) return std::nullopt;
    AlgorithmHandle algorithm(BCRYPT_AES_ALGORITHM);
    if (algorithm.get() == nullptr) return std::nullopt;
    const char* step = "BCryptSetProperty(chaining mode)";
    NTSTATUS status = BCryptSetProperty(algorithm.get(), BCRYPT_CHAINING_MODE, bytes(BCRYPT_CHAIN_MODE_CBC),
                                        sizeof(BCRYPT_CHAIN_MODE_CBC), 0);
    KeyHandle handle;
    if (status == kSuccess) {
      step = "BCryptGenerateSymmetricKey";
      status = BCryptGenerateSymmetricKey(algorithm.get(), handle.out(), nullptr, 0, bytes(key.data()),
                                          static_cast<ULONG>(key.size()), 0);
    }
    // BCrypt updates the IV buffer in place; work on a copy.
    AesIv chain = iv;
    std::string plain(ciphertext.size(), '\0');
    ULONG written = 0;
    if (status == kSuccess) {
      step = "BCryptDecrypt";
      status = BCryptDecrypt(handle.get(), bytes(ciphertext.data()), static_cast<ULONG>(ciphertext.size()),
                             nullptr, chain.data(), static_cast<ULONG>(chain.size()), bytes(plain.data()),
                             static_cast<ULONG>(plain.size()), &written, 0);
    }
    if (status != kSuccess) {
      report_status(step, status);
      return std::nullopt;
    }
    plain.resize(written);
    return plain;
  }
};

}  // namespace
}  // namespace quillane::win32

namespace quillane {

std::unique_ptr<Crypto> Crypto::Create() { return std::make_unique<win32::BCryptCrypto>(); }

}  // namespace quillane
