// An operator's message as the message window shows it: the HTML text cut into tokens and laid out for a
// window of the width the low 11 bits of the first two bytes give, at the screen scale their top 5 bits give
// (1 to 4.875 in eighths, as DPI 96 to 468), with the tests' fixed-width font measures. The painter only
// draws the boxes and runs it gets, so this is all of the window's work on the text.
#include <cstddef>
#include <cstdint>

#include "fakes/fake_font_metrics.h"
#include "fuzz_common.h"
#include "html/layout.h"
#include "memory_bound.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillane;
  fuzzing::MemoryBound bound(size);
  if (size < 2) return 0;
  fuzzing::SilentDiagnostics quiet;
  const int width = (data[0] << 8 | data[1]) % 2048;
  const double scale = 1.0 + (data[0] >> 3) / 8.0;
  testing::FakeFontMetrics metrics;
  (void)html::layout_html(fuzzing::as_text(data + 2, size - 2), width, metrics, scale);
  return 0;
}
