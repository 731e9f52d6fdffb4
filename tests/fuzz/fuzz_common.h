#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "shared/diag.h"

namespace quillane::fuzzing {

// The fuzzer's bytes as the text a reader would get.
inline std::string as_text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Diagnostic lines go nowhere: a target writes several per input, and millions of inputs run. Formatting them
// still runs, so it is fuzzed too.
class SilentDiagnostics {
 public:
  SilentDiagnostics() : previous_(set_diag_output(&null_)) {}
  ~SilentDiagnostics() { set_diag_output(previous_); }
  SilentDiagnostics(const SilentDiagnostics&) = delete;
  SilentDiagnostics& operator=(const SilentDiagnostics&) = delete;

 private:
  struct NullBuffer final : std::streambuf {
    int overflow(int c) override { return c; }
  } buffer_;
  std::ostream null_{&buffer_};
  std::ostream* previous_;
};

}  // namespace quillane::fuzzing
