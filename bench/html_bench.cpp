// Parse and layout of a 20 KB styled message, as a message window does when it opens (and the layout again
// whenever its width changes), over the fixed-width fake metrics so that only our own code is timed.
#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace
}  // namespace quillane::bench
