#include "service/jpeg_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "jpeg_decode.h"

namespace quillane {
namespace {

using Decoded = testing::DecodedJpeg;

Decoded decode(const std::vector<std::uint8_t>& jpeg) {
  return testing::decode_jpeg(jpeg.data(), jpeg.size());
}

// Four flat quadrants: red, green, blue, white, stored as B G R X with a junk X byte that must be ignored.
std::vector<std::uint8_t> quadrants(int w, int h) {
  std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t r = 0, g = 0, b = 0;
      int q = (y >= h / 2) * 2 + (x >= w / 2);
      if (q == 0) r = 255;
      if (q == 1) g = 255;
      if (q == 2) b = 255;
      if (q == 3) r = g = b = 255;
      std::uint8_t* p = &bgrx[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 0x5A;
    }
  }
  return bgrx;
}

TEST(JpegEncoder, EncodesBgrxRowsThatDecodeBackWithinTolerance) {
  const int w = 64, h = 48;
  auto source = quadrants(w, h);
  JpegEncoder encoder;
  auto jpeg = encoder.encode(source.data(), w, h, 90);
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  Decoded d = decode(jpeg);
  ASSERT_EQ(d.width, w);
  ASSERT_EQ(d.height, h);
  long total_error = 0;
  int worst_inside = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Colour edges ring (and chroma is subsampled) at any quality; away from them, pixels come back exact.
      bool near_edge = std::abs(x - w / 2) < 8 || std::abs(y - h / 2) < 8;
      std::size_t i = static_cast<std::size_t>(y) * w + x;
      for (int c = 0; c < 3; ++c) {
        int error = std::abs(d.rgb[i * 3 + c] - source[i * 4 + (2 - c)]);
        total_error += error;
        if (!near_edge) worst_inside = std::max(worst_inside, error);
      }
    }
  }
  EXPECT_LT(static_cast<double>(total_error) / (w * h * 3), 6.0);
  EXPECT_LE(worst_inside, 6);
  // Centre of the red quadrant is red, not blue: the channel order was taken as B G R.
  const std::uint8_t* red = &d.rgb[(static_cast<std::size_t>(h / 4) * w + w / 4) * 3];
  EXPECT_GT(red[0], 240);
  EXPECT_LT(red[2], 15);
}

TEST(JpegEncoder, QualityChangesTheOutputAndTheEncoderIsReusable) {
  const int w = 96, h = 64;
  std::vector<std::uint8_t> noise(static_cast<std::size_t>(w) * h * 4);
  unsigned seed = 12345;
  for (auto& byte : noise) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 16);
  }
  JpegEncoder encoder;
  auto low = encoder.encode(noise.data(), w, h, 20);
  auto high = encoder.encode(noise.data(), w, h, 95);
  auto low_again = encoder.encode(noise.data(), w, h, 20);
  EXPECT_LT(low.size(), high.size());
  EXPECT_EQ(low, low_again);
  EXPECT_EQ(decode(high).width, w);
}

TEST(JpegEncoder, RefusesSizesAndQualitiesItCannotTake) {
  std::vector<std::uint8_t> pixel(4, 0);
  JpegEncoder encoder;
  EXPECT_TRUE(encoder.encode(pixel.data(), 0, 1, 50).empty());
  EXPECT_TRUE(encoder.encode(pixel.data(), 1, -1, 50).empty());
  EXPECT_TRUE(encoder.encode(pixel.data(), 1, 1, 0).empty());
  EXPECT_TRUE(encoder.encode(pixel.data(), 1, 1, 101).empty());
  EXPECT_FALSE(encoder.encode(pixel.data(), 1, 1, 1).empty());
}

}  // namespace
}  // namespace quillane
