#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillane {

// Turns BGRX pixel rows into the bytes of a picture file. The screenshot pipeline encodes through this
// interface, so a test can count and check what reaches the encoder.
class PictureEncoder {
 public:
  virtual ~PictureEncoder() = default;

  // Returns the encoded bytes, valid until the next call; empty when the size or the quality (1 to 100) is
  // not one the encoder can take. The same pixels at the same quality always give the same bytes.
  [[nodiscard]] virtual const std::vector<std::uint8_t>& encode(const std::uint8_t* bgrx, int width,
                                                                int height, int quality) = 0;
};

// Encodes BGRX pixel rows (4 bytes a pixel, rows top first, no padding) as baseline JPEG with libjpeg-turbo.
// The rows go to the library as they are (JCS_EXT_BGRX), so there is no colour-conversion pass of our own;
// every setting but the quality is the library's default. One encoder keeps its compressor and output
// buffer across frames. Not thread-safe: one encoder per thread.
class JpegEncoder final : public PictureEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder() override;
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  [[nodiscard]] const std::vector<std::uint8_t>& encode(const std::uint8_t* bgrx, int width, int height,
                                                        int quality) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillane
