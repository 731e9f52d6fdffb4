#include "bench_input.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>

#include "service/screenshot.h"

namespace quillane::bench {
namespace {

Frame load_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), image.message);
    std::exit(1);
  }
  // BGRA: the alpha byte lands where the screen copy leaves its unused fourth byte.
  image.format = PNG_FORMAT_BGRA;
  Frame frame{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  frame.bgrx.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, frame.bgrx.data(), 0, nullptr)) {
    std::fprintf(stderr, "cannot decode %s: %s\n", path.c_str(), image.message);
    std::exit(1);
  }
  return frame;
}

}  // namespace

const Frame& desktop_1920x1080() {
  static const Frame frame = load_png(std::string(QUILLANE_BENCH_INPUTS) + "/desktop-1920x1080.png");
  return frame;
}

Frame scaled(const Frame& full, int scale) {
  ScreenSize size = target_size(ScreenSize{full.width, full.height}, scale);
  Frame out{size.width, size.height,
            std::vector<std::uint8_t>(static_cast<std::size_t>(size.width) * size.height * 4)};
  for (int y = 0; y < size.height; ++y) {
    const std::uint8_t* row =
        &full.bgrx[static_cast<std::size_t>(y * full.height / size.height) * full.width * 4];
    std::uint8_t* to = &out.bgrx[static_cast<std::size_t>(y) * size.width * 4];
    for (int x = 0; x < size.width; ++x) {
      const std::uint8_t* from = row + static_cast<std::size_t>(x * full.width / size.width) * 4;
      for (int i = 0; i < 4; ++i) to[x * 4 + i] = from[i];
    }
  }
  return out;
}

}  // namespace quillane::bench
