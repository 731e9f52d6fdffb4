// Parse and layout of a 20 KB styled message, as a message window does when it opens (and the layout again
// whenever its width changes), over the fixed-width fake metrics so that only our own code is timed; and of
// the worst megabyte-sized messages a hostile relay could send, with the most memory each held at once.
#include <benchmark/benchmark.h>

#include <string>

#include "counting_allocator.h"
#include "fakes/fake_font_metrics.h"
#include "html/layout.h"

namespace quillane::bench {
namespace {

// A message of the kind operators send, repeated to 20 KB: headings, styled paragraphs, lists, a table.
std::string styled_message() {
  const std::string section =
      "<h2 style=\"color:#b00000\">Opening hours &amp; prices</h2>"
      "<p style=\"font-size:14px\">Your session ends in <b>5 minutes</b>. Please <i>save your work</i> and "
      "<span style=\"background-color:yellow;font-weight:bold\">log out</span> before the time is up; "
      "<font color=blue size=4>new prices</font> apply from Monday &euro;2.50 per hour.</p>"
      "<ul><li>Printing: <u>10 cents</u> a page</li><li>Scanning is free</li><li>Ask at the desk</li></ul>"
      "<table><tr><td bgcolor=#ddeeff>Mon-Fri</td><td>9:00 - 22:00</td></tr>"
      "<tr><td>Sat</td><td>10:00 - 18:00</td></tr></table><hr>";
  std::string html =
      "<html><head><title>Notice</title><style>p{}</style></head>"
      "<body style=\"background-color:#fffbe6\"><center><noclose>";
  while (html.size() < 20 * 1024) html += section;
  return html + "</center></body></html>";
}

void BM_ParseAndLayout20KB(benchmark::State& state) {
  const std::string html = styled_message();
  testing::FakeFontMetrics metrics;
  for (auto _ : state) {
    html::PageLayout page = html::layout_html(html, 512, metrics);
    benchmark::DoNotOptimize(page.runs.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ParseAndLayout20KB)->Unit(benchmark::kMillisecond);

// The layout alone, as a resized window redoes it.
void BM_Layout20KB(benchmark::State& state) {
  const html::Document doc = html::parse(styled_message());
  testing::FakeFontMetrics metrics;
  for (auto _ : state) {
    html::PageLayout page = html::layout(doc, 512, metrics);
    benchmark::DoNotOptimize(page.runs.data());
  }
}
BENCHMARK(BM_Layout20KB)->Unit(benchmark::kMillisecond);

constexpr std::size_t kMegabyte = 1 << 20;

std::string repeated_to(std::string_view piece, std::size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() + piece.size() <= size) out += piece;
  return out;
}

std::string family_over(std::size_t family, const std::string& content) {
  return "<div style=\"font-family:" + std::string(family, 'f') + "\">" + content + "</div>";
}

// The worst inputs for the renderer's bounds, 1 MB each (the largest body a message window takes) but the
// line breaks, counted as 500,000 <br> (2 MB) so that they reach past what a window would take, and the
// family over lines (775 KB, as it was found); then a megabyte of plain words to hold them against.
std::string hostile(int shape) {
  switch (shape) {
    case 0: {  // a row of 1,000 cells, then one long word in the last
      std::string html = "<table><tr>";
      for (int k = 0; k < 1000; ++k) html += "<td>";
      return html + std::string(kMegabyte - html.size(), 'w');
    }
    case 1:  // 100,000 nested elements, then words
      return repeated_to("<div>", 500'000) + repeated_to("word ", kMegabyte - 500'000);
    case 2:  // siblings
      return repeated_to("<b>x</b>", kMegabyte);
    case 3: {  // one tag with 150,000 distinct attributes
      std::string html = "<p";
      for (int k = 0; html.size() < kMegabyte - 8 && k < 150'000; ++k) html += " a" + std::to_string(k);
      return html + ">x</p>";
    }
    case 4:  // 500,000 line breaks
      return repeated_to("<br>", 500'000 * 4);
    case 5:  // a preformatted megabyte of empty lines
      return "<pre>" + std::string(kMegabyte - 5, '\n');
    case 6:  // one word of a megabyte in a 512 px page: cut into lines between characters
      return std::string(kMegabyte, 'w');
    case 7:  // a long font family that thousands of lines inherit
      return family_over(700'000, repeated_to("x<br>", 15'000 * 5));
    case 8:  // a long font family that half a million spaces inherit
      return family_over(500'000, std::string(500'000, ' ') + "x");
    default:  // the yardstick: a megabyte of plain words
      return repeated_to("word ", kMegabyte);
  }
}

const char* const kShapes[] = {"sliver table + long word",
                               "100,000 nested",
                               "131,072 siblings",
                               "150,000 attributes",
                               "500,000 <br> (2 MB)",
                               "1 MB <pre> of newlines",
                               "1 MB word",
                               "700 KB family over 15,000 lines",
                               "500 KB family over 500,000 spaces",
                               "1 MB of plain words"};

// Parse and layout of one hostile message: the time, and the most memory held at once (the result
// included) per input byte.
void BM_HostileMessage(benchmark::State& state) {
  const std::string html = hostile(static_cast<int>(state.range(0)));
  testing::FakeFontMetrics metrics;
  std::size_t peak = 0;
  for (auto _ : state) {
    bench::reset_peak();
    html::PageLayout page = html::layout_html(html, 512, metrics);
    benchmark::DoNotOptimize(page.runs.data());
    peak = std::max(peak, bench::peak_bytes());
  }
  state.SetLabel(kShapes[state.range(0)]);
  state.counters["input_MB"] = static_cast<double>(html.size()) / kMegabyte;
  state.counters["peak_MB"] = static_cast<double>(peak) / kMegabyte;
  state.counters["bytes_per_input_byte"] = static_cast<double>(peak) / static_cast<double>(html.size());
}
BENCHMARK(BM_HostileMessage)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillane::bench
