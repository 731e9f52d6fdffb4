#pragma once

#include <cstdint>
#include <vector>

#include "service/jpeg_encoder.h"

namespace quillane::testing {

// What reaches a CountingEncoder. It lives outside the encoder, so a test still reads and steers it once
// the pipeline owns the encoder.
struct EncoderLog {
  int calls = 0;
  bool refuse = false;  // the next encodes fail, as the library's would on running out of memory
};

// The real JPEG encoder, with the frames handed to it counted.
class CountingEncoder final : public PictureEncoder {
 public:
  explicit CountingEncoder(EncoderLog& log) : log_(log) {}

  const std::vector<std::uint8_t>& encode(const std::uint8_t* bgrx, int width, int height,
                                          int quality) override {
    ++log_.calls;
    if (!log_.refuse) return encoder_.encode(bgrx, width, height, quality);
    // A failing library has written part of its output before it gives up.
    (void)encoder_.encode(bgrx, 1, 1, quality);
    return nothing_;
  }

 private:
  EncoderLog& log_;
  JpegEncoder encoder_;
  std::vector<std::uint8_t> nothing_;
};

}  // namespace quillane::testing
