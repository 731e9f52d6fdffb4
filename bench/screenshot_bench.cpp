// Per-frame cost of the screenshot pipeline on the shared 1920x1080 desktop, scaled as the screen copy would
// deliver it: the JPEG encode alone, Base64 and framing alone, the whole pipeline, and a bare libjpeg-turbo
// encode of the same pixels as the yardstick. Arguments: scale percent, JPEG quality, and for the pipeline
// and the yardstick how each frame differs from the one before (Change).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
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

// How each frame of a run differs from the one before: frames alternate between the desktop and a copy of it
// with one 16x16 tile, or every pixel, in inverted colours. The tile is the last one, at the bottom right,
// which a comparison from the top reaches last.
enum Change : std::int64_t { kUnchanged, kOneTile, kEverywhere };

Frame inverted(const Frame& base, int left, int top, int width, int height) {
  Frame out = base;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      std::uint8_t* p = &out.bgrx[(static_cast<std::size_t>(y) * out.width + x) * 4];
      for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>(255 - p[i]);
    }
  }
  return out;
}

// The second frame of the pair a run alternates between.
const Frame& other_frame(std::int64_t scale, std::int64_t change) {
  const Frame& base = frame_at(scale);
  if (change == kUnchanged) return base;
  static const Frame tile40 =
      inverted(frame_at(40), frame_at(40).width - 16, frame_at(40).height - 16, 16, 16);
  static const Frame tile60 =
      inverted(frame_at(60), frame_at(60).width - 16, frame_at(60).height - 16, 16, 16);
  static const Frame all40 = inverted(frame_at(40), 0, 0, frame_at(40).width, frame_at(40).height);
  static const Frame all60 = inverted(frame_at(60), 0, 0, frame_at(60).width, frame_at(60).height);
  if (change == kOneTile) return scale == 40 ? tile40 : tile60;
  return scale == 40 ? all40 : all60;
}

const std::string kUserhash = "5f4dcc3b5aa765d61d8327deb882cf99";
const Json kPctoken = "a1b2c3d4e5f6";

void args(benchmark::internal::Benchmark* b) {
  b->Args({40, 20})->Args({60, 40})->Unit(benchmark::kMillisecond);
}

void args_with_changes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"scale", "quality", "change"});
  for (std::int64_t change : {kUnchanged, kOneTile, kEverywhere})
    b->Args({40, 20, change})->Args({60, 40, change});
  b->Unit(benchmark::kMillisecond);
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

// The pipeline as the screen sender runs it: each capture lands in the pipeline's spare buffer, which holds
// the other frame of the pair from two frames before, so the run alternates without a copy.
void BM_WholePipeline(benchmark::State& state) {
  ScreenshotPipeline pipeline;
  pipeline.next_frame() = frame_at(state.range(0));
  const std::string* message = pipeline.compose(state.range(1), kUserhash, kPctoken);
  pipeline.next_frame() = other_frame(state.range(0), state.range(2));
  for (auto _ : state) {
    message = pipeline.compose(state.range(1), kUserhash, kPctoken);
    if (message == nullptr) {
      state.SkipWithError("the pipeline failed");
      break;
    }
    benchmark::DoNotOptimize(message->data());
  }
  state.counters["held_MB"] = static_cast<double>(pipeline.held_bytes()) / 1e6;
}
BENCHMARK(BM_WholePipeline)->Apply(args_with_changes);

// An unchanged frame when neither frame is in the processor's caches, as after a game has run between two
// frames: the comparison then reads both from memory. Between frames a buffer larger than the last-level
// cache is written (not timed).
void BM_UnchangedFromMemory(benchmark::State& state) {
  static std::vector<std::uint8_t> evictor(std::size_t{128} << 20);
  ScreenshotPipeline pipeline;
  pipeline.next_frame() = frame_at(state.range(0));
  const std::string* message = pipeline.compose(state.range(1), kUserhash, kPctoken);
  pipeline.next_frame() = frame_at(state.range(0));
  std::uint8_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < evictor.size(); i += 64) evictor[i] = round;
    ++round;
    state.ResumeTiming();
    message = pipeline.compose(state.range(1), kUserhash, kPctoken);
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(BM_UnchangedFromMemory)->Apply(args)->Iterations(200);

// libjpeg-turbo called directly, with one compressor and one output buffer for the whole run.
class BareLibjpegTurbo {
 public:
  BareLibjpegTurbo() : storage_(static_cast<unsigned char*>(std::malloc(kCapacity))) {
    cinfo_.err = jpeg_std_error(&errors_);
    jpeg_create_compress(&cinfo_);
  }
  ~BareLibjpegTurbo() {
    jpeg_destroy_compress(&cinfo_);
    std::free(storage_);
  }
  BareLibjpegTurbo(const BareLibjpegTurbo&) = delete;
  BareLibjpegTurbo& operator=(const BareLibjpegTurbo&) = delete;

  // The JPEG's size.
  unsigned long encode(const Frame& frame, int quality) {
    const std::size_t stride = static_cast<std::size_t>(frame.width) * 4;
    unsigned char* out = storage_;
    unsigned long size = kCapacity;
    jpeg_mem_dest(&cinfo_, &out, &size);
    cinfo_.image_width = static_cast<JDIMENSION>(frame.width);
    cinfo_.image_height = static_cast<JDIMENSION>(frame.height);
    cinfo_.input_components = 4;
    cinfo_.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, quality, TRUE);
    jpeg_start_compress(&cinfo_, TRUE);
    while (cinfo_.next_scanline < cinfo_.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(frame.bgrx.data() + stride * cinfo_.next_scanline);
      jpeg_write_scanlines(&cinfo_, &row, 1);
    }
    jpeg_finish_compress(&cinfo_);
    benchmark::DoNotOptimize(out);
    return size;
  }

 private:
  static constexpr unsigned long kCapacity = 8ul << 20;
  jpeg_compress_struct cinfo_{};
  jpeg_error_mgr errors_{};
  unsigned char* storage_;
};

void BM_BareLibjpegTurbo(benchmark::State& state) {
  const Frame* frames[2] = {&frame_at(state.range(0)), &other_frame(state.range(0), state.range(2))};
  std::size_t turn = 0;
  BareLibjpegTurbo bare;
  unsigned long size = 0;
  for (auto _ : state) size = bare.encode(*frames[turn++ % 2], static_cast<int>(state.range(1)));
  state.counters["jpeg_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_BareLibjpegTurbo)->Apply(args_with_changes);

// The pipeline and the bare encode of the very pixels the pipeline is handed, one after the other in each
// iteration and each timed on its own, so that load coming and going on a shared machine weighs on both
// alike; which goes first changes every two frames, so neither always finds the pixels in the cache. The
// time is the pipeline's; "x_bare" is its total over the bare encodes' total.
void BM_PipelineOverBare(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int quality = static_cast<int>(state.range(1));
  ScreenshotPipeline pipeline;
  pipeline.next_frame() = frame_at(state.range(0));
  const std::string* message = pipeline.compose(quality, kUserhash, kPctoken);
  pipeline.next_frame() = other_frame(state.range(0), state.range(2));
  BareLibjpegTurbo bare;
  std::chrono::duration<double> pipeline_time{0}, bare_time{0};
  std::size_t turn = 0;
  for (auto _ : state) {
    const bool bare_first = turn++ / 2 % 2 == 0;
    std::chrono::duration<double> pipeline_frame{0};
    for (int step = 0; step < 2; ++step) {
      const auto start = Clock::now();
      if ((step == 0) == bare_first) {
        (void)bare.encode(pipeline.next_frame(), quality);
        bare_time += Clock::now() - start;
      } else {
        message = pipeline.compose(quality, kUserhash, kPctoken);
        pipeline_frame = Clock::now() - start;
      }
    }
    benchmark::DoNotOptimize(message);
    pipeline_time += pipeline_frame;
    state.SetIterationTime(pipeline_frame.count());
  }
  state.counters["x_bare"] = pipeline_time / bare_time;
}
BENCHMARK(BM_PipelineOverBare)->Apply(args_with_changes)->UseManualTime();

}  // namespace
}  // namespace quillane::bench
