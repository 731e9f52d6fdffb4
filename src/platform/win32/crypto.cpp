#include "platform/crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include "platform/win32/wide.h"

namespace quillane {
namespace {

// BCrypt answers NTSTATUS values; these two are all we test for.
constexpr NTSTATUS kSuccess = 0;

class AlgorithmHandle {
 public:
  AlgorithmHandle(const wchar_t* algorithm) {
    NTSTATUS status = BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0);
    if (status != kSuccess) {
      handle_ = nullptr;
      win32::report_os_error("BCryptOpenAlgorithmProvider", static_cast<DWORD>(status));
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
    NTSTATUS status = BCryptHash(algorithm.get(), nullptr, 0, bytes(data.data()), static_cast<ULONG>(data.size()),
                                 digest.data(), static_cast<ULONG>(digest.size()));
    if (status != kSuccess) {
      win32::report_os_error("BCryptHash", static_cast<DWORD>(status));
      return std::nullopt;
    }
    return digest;
  }

  std::optional<std::string> aes256_cbc_decrypt(const AesKey256& key, const AesIv& iv,
                                                std::string_view ciphertext) const override {
    if (ciphertext.empty() || ciphertext.size() % 16 != 0) return std::nullopt;
    AlgorithmHandle algorithm(BCRYPT_AES_ALGORITHM);
    if (algorithm.get() == nullptr) return std::nullopt;
    NTSTATUS status = BCryptSetProperty(algorithm.get(), BCRYPT_CHAINING_MODE, bytes(BCRYPT_CHAIN_MODE_CBC),
                                        sizeof(BCRYPT_CHAIN_MODE_CBC), 0);
    KeyHandle handle;
    if (status == kSuccess) {
      status = BCryptGenerateSymmetricKey(algorithm.get(), handle.out(), nullptr, 0, bytes(key.data()),
                                          static_cast<ULONG>(key.size()), 0);
    }
    // BCrypt updates the IV buffer in place; work on a copy.
    AesIv chain = iv;
    std::string plain(ciphertext.size(), '\0');
    ULONG written = 0;
    if (status == kSuccess) {
      status = BCryptDecrypt(handle.get(), bytes(ciphertext.data()), static_cast<ULONG>(ciphertext.size()), nullptr,
                             chain.data(), static_cast<ULONG>(chain.size()), bytes(plain.data()),
                             static_cast<ULONG>(plain.size()), &written, 0);
    }
    if (status != kSuccess) {
      win32::report_os_error("AES decryption", static_cast<DWORD>(status));
      return std::nullopt;
    }
    plain.resize(written);
    return plain;
  }
};

}  // namespace

std::unique_ptr<Crypto> Crypto::Create() { return std::make_unique<BCryptCrypto>(); }

}  // namespace quillane
