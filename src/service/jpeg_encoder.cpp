#include "service/jpeg_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace quillane {

struct JpegEncoder::State {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  jpeg_destination_mgr destination{};
  std::jmp_buf on_error{};
  std::vector<std::uint8_t> output;
  std::vector<std::uint8_t> empty;

  static State& of(j_compress_ptr cinfo) { return *static_cast<State*>(cinfo->client_data); }

  // The destination writes straight into `output`, which keeps its capacity from frame to frame.
  static void init_destination(j_compress_ptr cinfo) {
    State& s = of(cinfo);
    s.output.resize(std::max<std::size_t>(s.output.capacity(), 64 * 1024));
    s.destination.next_output_byte = s.output.data();
    s.destination.free_in_buffer = s.output.size();
  }
  static boolean empty_output_buffer(j_compress_ptr cinfo) {
    State& s = of(cinfo);
    std::size_t used = s.output.size();
    s.output.resize(used * 2);
    s.destination.next_output_byte = s.output.data() + used;
    s.destination.free_in_buffer = s.output.size() - used;
    return TRUE;
  }
  static void term_destination(j_compress_ptr cinfo) {
    State& s = of(cinfo);
    s.output.resize(s.output.size() - s.destination.free_in_buffer);
  }
  // libjpeg's default error exit ends the process; return to encode() instead.
  [[noreturn]] static void error_exit(j_common_ptr cinfo) {
    std::longjmp(static_cast<State*>(cinfo->client_data)->on_error, 1);
  }
};

JpegEncoder::JpegEncoder() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.cinfo.err = jpeg_std_error(&s.errors);
  s.errors.error_exit = &State::error_exit;
  s.cinfo.client_data = &s;
  jpeg_create_compress(&s.cinfo);
  s.destination.init_destination = &State::init_destination;
  s.destination.empty_output_buffer = &State::empty_output_buffer;
  s.destination.term_destination = &State::term_destination;
  s.cinfo.dest = &s.destination;
}

JpegEncoder::~JpegEncoder() { jpeg_destroy_compress(&state_->cinfo); }

const std::vector<std::uint8_t>& JpegEncoder::encode(const std::uint8_t* bgrx, int width, int height,
                                                     int quality) {
  State& s = *state_;
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION || quality < 1 ||
      quality > 100) {
    return s.empty;
  }
  jpeg_compress_struct& cinfo = s.cinfo;
  if (setjmp(s.on_error) != 0) {
    jpeg_abort_compress(&cinfo);
    return s.empty;
  }
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bgrx + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return s.output;
}

}  // namespace quillane
