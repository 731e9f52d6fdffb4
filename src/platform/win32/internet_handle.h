#pragma once

#include <windows.h>

#include <winhttp.h>

namespace quillane::win32 {

// Owns one WinHTTP handle (session, connection, request or WebSocket) and closes it once. Callers declare
// them parent first, so a request closes before its connection and a connection before its session.
class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  ~InternetHandle() { reset(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  InternetHandle(InternetHandle&& other) noexcept : h_(other.release()) {}
  InternetHandle& operator=(InternetHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  [[nodiscard]] HINTERNET get() const { return h_; }
  [[nodiscard]] explicit operator bool() const { return h_ != nullptr; }
  HINTERNET release() {
    HINTERNET h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HINTERNET h = nullptr) {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
    h_ = h;
  }

 private:
  HINTERNET h_ = nullptr;
};

}  // namespace quillane::win32
