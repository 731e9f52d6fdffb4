// Per-frame cost of the screenshot pipeline on the shared 1920x1080 desktop, scaled as the screen copy would
// deliver it: the JPEG encode alone, Base64 and framing alone, the whole pipeline, and a bare libjpeg-turbo
// encode of the same pixels as the yardstick. Arguments: scale percent, JPEG quality.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "bench_input.h"
#include "service/jpeg_encoder.h"
#include "service/screenshot.h"

namespace quillane::bench {
namespace {

const Frame& frame_at(std::int64_t scale) {
  static const Frame at40 = scaled(desktop_1920x1080(), 40);
  static const Frame at60 = scaled(desktop_1920x1080(), 60);
  return scale == 40 ? at40 : at60;
}

const std::string kUserhash = "5f4dcc3b5aa765d61d8327deb882cf99";
const Json kPctoken = "a1b2c3d4e5f6";

void args(benchmark::internal::Benchmark* b) {
  b->Args({40, 20})->Args({60, 40})->Unit(benchmark::kMillisecond);
}

void BM_JpegEncode(benchmark::State& state) {
  const Frame& frame = frame_at(state.range(0));
  JpegEncoder encoder;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto& jpeg =
        encoder.encode(frame.bgrx.data(), frame.width, frame.height, static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(jpeg.data());
    bytes = jpeg.size();
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JpegEncode)->Apply(args);

void BM_Base64AndFraming(benchmark::State& state) {
  const Frame& frame = frame_at(state.range(0));
  JpegEncoder encoder;
  const auto jpeg =
      encoder.encode(frame.bgrx.data(), frame.width, frame.height, static_cast<int>(state.range(1)));
  std::string message;
  for (auto _ : state) {
    write_screenshot_message(jpeg.data(), jpeg.size(), kUserhash, kPctoken, message);
    benchmark::DoNotOptimize(message.data());
  }
  state.counters["message_bytes"] = static_cast<double>(message.size());
}
BENCHMARK(BM_Base64AndFraming)->Apply(args);

void BM_WholePipeline(benchmark::State& state) {
  const Frame& frame = frame_at(state.range(0));
  ScreenshotPipeline pipeline;
  for (auto _ : state) {
    const std::string* message = pipeline.compose(frame, state.range(1), kUserhash, kPctoken);
    if (message == nullptr) {
      state.SkipWithError("the pipeline failed");
      break;
    }
    benchmark::DoNotOptimize(message->data());
  }
}
BENCHMARK(BM_WholePipeline)->Apply(args);

// libjpeg-turbo called directly, with one compressor and one output buffer for the whole run.
void BM_BareLibjpegTurbo(benchmark::State& state) {
  const Frame& frame = frame_at(state.range(0));
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  const unsigned long capacity = 8ul << 20;
  auto* storage = static_cast<unsigned char*>(std::malloc(capacity));
  const std::size_t stride = static_cast<std::size_t>(frame.width) * 4;
  unsigned long size = 0;
  for (auto _ : state) {
    unsigned char* out = storage;
    size = capacity;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(frame.width);
    cinfo.image_height = static_cast<JDIMENSION>(frame.height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, static_cast<int>(state.range(1)), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(frame.bgrx.data() + stride * cinfo.next_scanline);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    benchmark::DoNotOptimize(out);
  }
  state.counters["jpeg_bytes"] = static_cast<double>(size);
  jpeg_destroy_compress(&cinfo);
  std::free(storage);
}
BENCHMARK(BM_BareLibjpegTurbo)->Apply(args);

}  // namespace
}  // namespace quillane::bench
