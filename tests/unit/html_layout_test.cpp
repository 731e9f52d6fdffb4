#include "html/layout.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fakes/fake_font_metrics.h"

// The sanitizers' allocator tells what the process holds; the native and tsan builds always have one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLANE_HEAP_COUNTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILLANE_HEAP_COUNTED 1
#endif
#endif
#ifdef QUILLANE_HEAP_COUNTED
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quillane::html {
namespace {

using testing::FakeFontMetrics;

// With the fake metrics at the default 16 px: characters 8 px wide (bold 9), lines 16 px high, baseline 12;
// the page margin is 8.

struct Expected {
  int x;
  int y;
  std::string text;
};

std::vector<Expected> positions(const PageLayout& page) {
  std::vector<Expected> out;
  for (const TextRun& r : page.runs) out.push_back({r.x, r.y, r.text});
  return out;
}

std::string show(const std::vector<Expected>& runs) {
  std::string out;
  for (const Expected& e : runs)
    out += "(" + std::to_string(e.x) + "," + std::to_string(e.y) + ",\"" + e.text + "\")";
  return out;
}

TEST(Layout, PlacesRunsWhereTheLinesGo) {
  struct Case {
    const char* name;
    const char* html;
    int width;
    std::vector<Expected> runs;
  };
  const Case cases[] = {
      {"one line", "Hello   world", 300, {{8, 8, "Hello world"}}},
      {"wrap at a space", "aaaa bbbb cccc", 96, {{8, 8, "aaaa bbbb"}, {8, 24, "cccc"}}},
      {"word wider than the line cut between characters",
       "abcdefghijklmnop",
       96,
       {{8, 8, "abcdefghij"}, {8, 24, "klmnop"}}},
      {"multi-byte characters cut whole",
       "\xC3\xA9\xC3\xA9\xC3\xA9",
       32,
       {{8, 8, "\xC3\xA9\xC3\xA9"}, {8, 24, "\xC3\xA9"}}},
      {"line breaks, an empty line from two",
       "a<br>b<br><br>c",
       300,
       {{8, 8, "a"}, {8, 24, "b"}, {8, 56, "c"}}},
      {"paragraph margins collapse", "<p>a</p><p>b</p>", 300, {{8, 24, "a"}, {8, 56, "b"}}},
      {"styles split runs, spaces between them kept",
       "<p>a <b>b</b> <i>c</i></p>",
       300,
       {{8, 24, "a"}, {24, 24, "b"}, {41, 24, "c"}}},
      {"hidden head, title, style and script",
       "<head><title>T</title><style>p{}</style></head><script>s</script>Body",
       300,
       {{8, 8, "Body"}}},
      {"unknown tags not shown, their text is", "<noclose><FULLSCREEN>Hi</fullscreen>", 300, {{8, 8, "Hi"}}},
      {"character references", "A &amp; B &lt;3", 300, {{8, 8, "A & B <3"}}},
      {"bullets",
       "<ul><li>one<li>two</ul>",
       300,
       {{32, 24, "\xE2\x80\xA2"}, {48, 24, "one"}, {32, 40, "\xE2\x80\xA2"}, {48, 40, "two"}}},
      {"numbers",
       "<ol start=9><li>x</li><li>y</li></ol>",
       300,
       {{24, 24, "9."}, {48, 24, "x"}, {16, 40, "10."}, {48, 40, "y"}}},
      {"empty list item keeps its marker", "<ul><li></li></ul>", 300, {{32, 24, "\xE2\x80\xA2"}}},
      {"centred", "<center>ab</center>", 216, {{100, 8, "ab"}}},
      {"right aligned by style", "<p style='text-align:right'>ab</p>", 216, {{192, 24, "ab"}}},
      {"cells side by side, rows as lines",
       "<table><tr><td>a<td>b</tr><tr><td>c</table>",
       216,
       {{10, 10, "a"}, {22, 10, "b"}, {10, 30, "c"}}},
      {"preformatted keeps spaces and lines",
       "<pre>\n a  b\n\nc</pre>",
       300,
       {{8, 24, " a  b"}, {8, 56, "c"}}},
      {"blockquote indents", "<blockquote>q</blockquote>", 300, {{48, 24, "q"}}},
      {"image shows its alt text only",
       "<img src='http://example.invalid/x.png' alt='[logo]'>",
       300,
       {{8, 8, "[logo]"}}},
  };
  for (const Case& c : cases) {
    FakeFontMetrics m;
    EXPECT_EQ(show(positions(layout_html(c.html, c.width, m))), show(c.runs)) << c.name;
  }
}

TEST(Layout, RunsCarryTheirStyle) {
  struct Case {
    const char* html;
    int size;
    bool bold;
    bool italic;
    bool monospace;
    Color color;
    bool underline;
    bool strike;
    std::string family;
  };
  const Color black{0, 0, 0};
  const Color red{255, 0, 0};
  const Case cases[] = {
      {"<h1 style='color:#ff0000'>T</h1>", 32, true, false, false, red, false, false, ""},
      {"<h6>T</h6>", 11, true, false, false, black, false, false, ""},
      {"<font color=red size=7 face='Courier New'>T</font>", 48, false, false, true, red, false, false, ""},
      {"<font face=Georgia size=+1>T</font>", 18, false, false, false, black, false, false, "Georgia"},
      {"<span style=\"font-size:12pt; font-family: 'Comic Sans MS', serif\">T</span>", 16, false, false,
       false, black, false, false, "Comic Sans MS"},
      {"<div style='font-size:20px'><span style='font-size:2em'>T</span></div>", 40, false, false, false,
       black, false, false, ""},
      {"<div style='font-size:20px'><span style='font-size:50%'>T</span></div>", 10, false, false, false,
       black, false, false, ""},
      {"<span style='font-size:99999px'>T</span>", 400, false, false, false, black, false, false, ""},
      {"<span style='font-weight:700;font-style:italic;color:rgb(255,0,0)'>T</span>", 16, true, true, false,
       red, false, false, ""},
      {"<b style='font-weight:normal'>T</b>", 16, false, false, false, black, false, false, ""},
      {"<u>T</u>", 16, false, false, false, black, true, false, ""},
      {"<strike>T</strike>", 16, false, false, false, black, false, true, ""},
      {"<span style='text-decoration: underline line-through'>T</span>", 16, false, false, false, black, true,
       true, ""},
      {"<em><strong>T</strong></em>", 16, true, true, false, black, false, false, ""},
      {"<a href='https://example.invalid/'>T</a>", 16, false, false, false, Color{0, 0, 0xEE}, true, false,
       ""},
      {"<code>T</code>", 16, false, false, true, black, false, false, ""},
      {"<span style='color: nonsense; font-size: big'>T</span>", 16, false, false, false, black, false, false,
       ""},
      // Past what strtol can hold: saturated, never overflowing when the relative size adds 3.
      {"<font size=+99999999999999999999>T</font>", 48, false, false, false, black, false, false, ""},
      {"<font size=-99999999999999999999>T</font>", 10, false, false, false, black, false, false, ""},
      // The first of duplicate attributes counts, as in browsers.
      {"<font color=red color=blue>T</font>", 16, false, false, false, red, false, false, ""},
  };
  for (const Case& c : cases) {
    FakeFontMetrics m;
    PageLayout page = layout_html(c.html, 600, m);
    ASSERT_EQ(page.runs.size(), 1u) << c.html;
    const TextRun& r = page.runs[0];
    EXPECT_EQ(r.font.size, c.size) << c.html;
    EXPECT_EQ(r.font.bold, c.bold) << c.html;
    EXPECT_EQ(r.font.italic, c.italic) << c.html;
    EXPECT_EQ(r.font.monospace, c.monospace) << c.html;
    EXPECT_EQ(r.font.family.name(), c.family) << c.html;
    EXPECT_EQ(r.color, c.color) << c.html;
    EXPECT_EQ(r.underline, c.underline) << c.html;
    EXPECT_EQ(r.strike, c.strike) << c.html;
  }
}

TEST(Layout, BackgroundsFillTheWindowBlocksCellsAndRuns) {
  FakeFontMetrics m;
  PageLayout page = layout_html(
      "<body bgcolor=#00ff00><div style='background-color:blue'>x</div><hr>"
      "<table><tr><td bgcolor=red>a<td>b<br>c</table><span style='background:yellow'>y</span>",
      216, m);
  EXPECT_EQ(page.background, (Color{0, 255, 0}));
  ASSERT_EQ(page.boxes.size(), 3u);
  auto box = [](const Box& b) {
    return std::to_string(b.x) + "," + std::to_string(b.y) + "," + std::to_string(b.width) + "," +
           std::to_string(b.height);
  };
  EXPECT_EQ(box(page.boxes[0]), "8,8,200,16");
  EXPECT_EQ(page.boxes[0].color, (Color{0, 0, 255}));
  EXPECT_EQ(box(page.boxes[1]), "8,32,200,2");  // the rule, 8 px below the block
  // The cell's box is as wide as its column (its content and padding), as high as its taller neighbour.
  EXPECT_EQ(box(page.boxes[2]), "8,42,12,36");
  EXPECT_EQ(page.boxes[2].color, (Color{255, 0, 0}));
  ASSERT_FALSE(page.runs.empty());
  EXPECT_EQ(page.runs.back().background, (Color{255, 255, 0}));
  EXPECT_EQ(page.height, page.runs.back().y + page.runs.back().height + kPageMargin);

  EXPECT_EQ(layout_html("<html style='background-color:#123456'>x", 100, m).background,
            (Color{0x12, 0x34, 0x56}));
  EXPECT_EQ(layout_html("no body", 100, m).background, (Color{255, 255, 255}));
}

TEST(Layout, RecoversFromMisnestedAndUnclosedTags) {
  struct Case {
    const char* html;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"<b><i>a</b>b</i>c", {"a", "bc"}},
      {"<p>one<p>two", {"one", "two"}},
      {"<ul><li>a<li>b", {"\xE2\x80\xA2", "a", "\xE2\x80\xA2", "b"}},
      {"</p></div></b>text", {"text"}},
      {"<table><td>a<td>b", {"a", "b"}},
      {"<head><b>shown</b>", {"shown"}},
      {"x<head>y", {"xy"}},
  };
  for (const Case& c : cases) {
    FakeFontMetrics m;
    std::vector<std::string> texts;
    for (const TextRun& r : layout_html(c.html, 600, m).runs) texts.push_back(r.text);
    EXPECT_EQ(texts, c.texts) << c.html;
  }
}

// Every run inside the page and at or below the one before it.
void expect_sane(const PageLayout& page, int width, const std::string& what) {
  int last_y = 0;
  for (const TextRun& r : page.runs) {
    EXPECT_GE(r.x, 0) << what;
    EXPECT_GE(r.y, last_y) << what;
    EXPECT_LE(r.y + r.height, page.height) << what;
    // Only a single character wider than the line may stick out.
    if (r.text.size() > 4) {
      EXPECT_LE(r.x + r.width, std::max(width, r.width + kPageMargin)) << what;
    }
    last_y = r.y;
  }
}

TEST(Layout, TruncatedAndGarbageInputNeverBreaksIt) {
  const std::string rich =
      "<!DOCTYPE html><html><head><title>t</title><style>x{}</style></head>"
      "<body style=\"background-color: #ffeedd; font-family: 'Segoe UI'\"><h1 align=center>Caf&eacute; "
      "&#x263A;"
      "</h1><p style='color:rgb(10%,20%,30%);font-size:1.5em'>Hello <b>bold <i>both</b> italic</i><br>"
      "<font color=\"#00f\" size=+2>big</font><ul><li>one<ol><li>nested</ol><li>two</ul><table border=1>"
      "<tr><th>h<td bgcolor=yellow>c<tr><td colspan=2>wide</table><pre>\tpre  text\n</pre><hr>"
      "<img alt='alt text' src=x><a href=\"javascript:alert(1)\">link</a><!-- c --><script>x()</script>"
      "<blockquote>q</blockquote>\xE4\xB8\xAD\xE6\x96\x87</body></html>";
  FakeFontMetrics m;
  for (std::size_t n = 0; n <= rich.size(); ++n) {
    std::string prefix = rich.substr(0, n);
    expect_sane(layout_html(prefix, 300, m), 300, "prefix of " + std::to_string(n));
  }
  const std::string garbage[] = {
      "<",
      "</",
      "<!",
      "<!-",
      "&",
      "&#",
      "&#x",
      "&#xFFFFFFFFFFFF;",
      "<<<>>>",
      "<a<b<c",
      "<p =x>",
      "<p a='>",
      std::string("\0<b>\0</b>\0", 11),
      "\xFF\xFE<\xC3>",
      "<td><tr><table></td>",
      "<li><li><li>",
      "</html><html>",
      "<pre></pre><pre>",
      "<span style=';;:;font-size:;color:#ggg;font-size:-5px;font-size:1e999px'>x</span>",
      "<ol start=99999999999999999999><li>x",
      "<font size=999999999999>x</font>",
      "<font size=->x</font>",
      std::string(5000, '<'),
      std::string(5000, '&'),
      "<table>" + std::string(300, ' ') + "</table>",
  };
  for (const std::string& g : garbage) {
    for (int width : {0, 1, 17, 300}) expect_sane(layout_html(g, width, m), width, g.substr(0, 40));
  }
  std::mt19937 random(20240826);
  const std::string alphabet = "<>/=&#;'\" abcdlipstryhu1\n\xC3\xA9";
  for (int round = 0; round < 300; ++round) {
    std::string s;
    int length = static_cast<int>(random() % 200);
    for (int k = 0; k < length; ++k) s += alphabet[random() % alphabet.size()];
    expect_sane(layout_html(s, 200, m), 200, s);
  }
}

TEST(Layout, DeepNestingIsCutOffNotFollowed) {
  FakeFontMetrics m;
  std::string deep;
  for (int k = 0; k < 100000; ++k) deep += "<div><b>";
  deep += "end";
  PageLayout page = layout_html(deep, 400, m);
  ASSERT_EQ(page.runs.size(), 1u);
  EXPECT_EQ(page.runs[0].text, "end");
  std::string lists;
  for (int k = 0; k < 1000; ++k) lists += "<ul><li>x";
  expect_sane(layout_html(lists, 400, m), 400, "nested lists");
}

TEST(Layout, AutomaticTablesSizeTheirColumnsByContent) {
  struct Case {
    const char* name;
    const char* html;
    int width;
    std::vector<Expected> runs;
  };
  // A column is its widest cell's content plus 2 px of padding on each side.
  const Case cases[] = {
      {"a price table takes its content's width, not the screen's",
       "<table><tr><td>Coffee<td>1.50<tr><td>Tea<td>1.20</table>",
       1000,
       {{10, 10, "Coffee"}, {62, 10, "1.50"}, {10, 30, "Tea"}, {62, 30, "1.20"}}},
      // Widest 76 and 20 against 76 available: the first column gets its narrowest (36) plus all 20 left.
      {"too wide: the wrapping column gives way",
       "<table><tr><td>aaaa bbbb<td>cc</table>",
       92,
       {{10, 10, "aaaa"}, {10, 26, "bbbb"}, {66, 10, "cc"}}},
      {"a width attribute shares the extra space by content",
       "<table width=100%><tr><td>a<td>b</table>",
       216,
       {{10, 10, "a"}, {110, 10, "b"}}},
      {"an empty column is still a character wide", "<table><tr><td><td>b</table>", 300, {{22, 10, "b"}}},
      {"narrowest content wider than the page: the table sticks out, words stay whole",
       "<table><tr><td>aaaaaaaaaa<td>bbbbbbbbbb</table>",
       100,
       {{10, 10, "aaaaaaaaaa"}, {94, 10, "bbbbbbbbbb"}}},
      {"centred by its align attribute", "<table align=center><tr><td>ab</table>", 216, {{100, 10, "ab"}}},
  };
  for (const Case& c : cases) {
    FakeFontMetrics m;
    EXPECT_EQ(show(positions(layout_html(c.html, c.width, m))), show(c.runs)) << c.name;
  }

  // A row of 1,000 cells and a long word: every column stays a character wide (plus padding), and the
  // word's column is as wide as the line (the view never scrolls sideways), the word cut across lines.
  std::string sliver = "<table><tr>";
  for (int k = 0; k < 1000; ++k) sliver += "<td>";
  sliver += std::string(5000, 'w');
  FakeFontMetrics m;
  PageLayout page = layout_html(sliver, 512, m);
  EXPECT_TRUE(page.cut.empty());
  ASSERT_EQ(page.runs.size(), 5000u / 61 + 1);  // a 496 px column holds 61 characters inside its padding
  int y = page.runs[0].y;
  for (const TextRun& r : page.runs) {
    EXPECT_EQ(r.x, kPageMargin + 999 * 12 + 2);
    EXPECT_EQ(r.y, y);
    y += 16;
  }
  EXPECT_EQ(page.runs[0].width, 61 * 8);
}

TEST(Layout, FixedLengthsScaleWithTheScreen) {
  struct Case {
    const char* html;
    double scale;
    Expected first;
  };
  const Case cases[] = {
      {"<blockquote>q</blockquote>", 1.0, {48, 24, "q"}},
      {"<blockquote>q</blockquote>", 1.5, {72, 36, "q"}},  // page margin 12, indent 60, 1 em of 16 px as 24
      {"<table><tr><td>a</table>", 1.0, {10, 10, "a"}},
      {"<table><tr><td>a</table>", 1.5, {15, 15, "a"}},
      {"<ul><li>x</ul>", 1.0, {32, 24, "\xE2\x80\xA2"}},
      {"<ul><li>x</ul>", 2.0, {72, 48, "\xE2\x80\xA2"}},  // 16 + 80, less a 16 px gap and the 8 px bullet
  };
  for (const Case& c : cases) {
    FakeFontMetrics m;
    PageLayout page = layout_html(c.html, 600, m, c.scale);
    ASSERT_FALSE(page.runs.empty()) << c.html;
    EXPECT_EQ(show({{page.runs[0].x, page.runs[0].y, page.runs[0].text}}), show({c.first}))
        << c.html << " at " << c.scale;
  }
  FakeFontMetrics m;
  EXPECT_EQ(layout_html("<hr>", 600, m, 2.0).boxes.at(0).height, 4);
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t k = 0; k < times; ++k) out += piece;
  return out;
}

TEST(Layout, BoundsHoldAtTheirFigureAndCutOnePast) {
  // The first line of a <pre> (after its 8 px page margin and 16 px top margin) is at 24; lines are 16 high.
  const std::size_t lines_that_fit = (kMaxExtent - 24) / 16;
  struct Case {
    const char* name;
    std::string html;
    bool cut;
    std::string why;  // a piece of the reason
  };
  const Case cases[] = {
      {"nodes at the bound", repeated("<br>", kMaxNodes - 1), false, ""},
      {"nodes one past", repeated("<br>", kMaxNodes), true, "elements and texts"},
      {"attributes at the bound",
       "<p " +
           [] {
             std::string a;
             for (std::size_t k = 0; k < kMaxAttributes; ++k) a += "a" + std::to_string(k) + " ";
             return a;
           }() +
           ">x",
       false, ""},
      {"attributes one past",
       "<p " +
           [] {
             std::string a;
             for (std::size_t k = 0; k <= kMaxAttributes; ++k) a += "a" + std::to_string(k) + " ";
             return a;
           }() +
           ">x",
       true, "attributes"},
      {"runs at the bound", "<pre>" + repeated("a\n", kMaxRuns), false, ""},
      {"runs one past", "<pre>" + repeated("a\n", kMaxRuns + 1), true, "pieces of text"},
      {"height at the bound", "<pre>\n" + std::string(lines_that_fit, '\n'), false, ""},
      {"height one past", "<pre>\n" + std::string(lines_that_fit + 1, '\n'), true, "taller than"},
  };
  for (const Case& c : cases) {
    FakeFontMetrics m;
    Document doc = parse(c.html);
    PageLayout page = layout(doc, 400, m);
    std::string why = doc.cut.empty() ? page.cut : doc.cut;
    EXPECT_EQ(!why.empty(), c.cut) << c.name << ": " << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    EXPECT_LE(doc.nodes.size(), kMaxNodes) << c.name;
    EXPECT_LE(page.runs.size(), kMaxRuns) << c.name;
    EXPECT_LE(page.height, kMaxExtent) << c.name;
  }
  // The kept attributes are the first ones.
  std::string tag = "<p ";
  for (std::size_t k = 0; k <= kMaxAttributes; ++k)
    tag += "a" + std::to_string(k) + "=" + std::to_string(k) + " ";
  Document doc = parse(tag + ">x");
  const Node& p = doc.nodes.at(1);
  ASSERT_EQ(p.attributes.size(), kMaxAttributes);
  EXPECT_EQ(p.attributes.back().name, "a" + std::to_string(kMaxAttributes - 1));
}

TEST(Layout, AFamilyIsCutToWhatAFontNameCanBe) {
  struct Case {
    std::string declaration;
    std::string family;
  };
  const std::string longest(kMaxFamilyLength, 'F');
  const std::string e_acute = "\xC3\xA9";
  const Case cases[] = {
      {"font-family: " + longest, longest},
      {"font-family: " + longest + "G, serif", longest},
      {"font-family: '" + std::string(kMaxFamilyLength - 1, 'F') + e_acute + e_acute + "'",
       std::string(kMaxFamilyLength - 1, 'F') + e_acute},
      {"font-family: " + std::string(100'000, 'F') + "; color: red", longest},
      {"font-family: serif", ""},
  };
  for (const Case& c : cases) {
    FakeFontMetrics m;
    PageLayout page = layout_html("<p style=\"" + c.declaration + "\">T</p>", 600, m);
    ASSERT_EQ(page.runs.size(), 1u) << c.declaration.substr(0, 80);
    EXPECT_EQ(page.runs[0].font.family.name(), c.family) << c.declaration.substr(0, 80);
  }
}

// A family named once and inherited by thousands of nodes, words and spaces is held once: every run refers
// to the same name, and what the document and its layout hold stays within 32 bytes per input byte.
TEST(Layout, AFamilyIsHeldOnceHoweverManyNodesAndRunsInheritIt) {
  struct Case {
    const char* name;
    std::string html;
  };
  const Case cases[] = {
      {"a 700 KB family over 15,000 lines",
       "<div style='font-family:" + std::string(700'000, 'a') + "'>" + repeated("x<br>", 15'000) + "</div>"},
      {"a 500 KB family over 250,000 words and their spaces",
       "<div style='font-family:" + std::string(500'000, 'b') + "'>" + repeated("x ", 250'000) + "</div>"},
  };
  for (const Case& c : cases) {
    FakeFontMetrics m;
#ifdef QUILLANE_HEAP_COUNTED
    const std::size_t before = __sanitizer_get_current_allocated_bytes();
#endif
    Document doc = parse(c.html);
    PageLayout page = layout(doc, 400, m);
    ASSERT_GT(page.runs.size(), 1u) << c.name;
    const char* shared = page.runs[0].font.family.name().data();
    EXPECT_EQ(page.runs[0].font.family.name().size(), kMaxFamilyLength) << c.name;
    for (const TextRun& r : page.runs) ASSERT_EQ(r.font.family.name().data(), shared) << c.name;
#ifdef QUILLANE_HEAP_COUNTED
    const std::size_t held = __sanitizer_get_current_allocated_bytes() - before;
    EXPECT_LT(held, 32 * c.html.size()) << c.name << ": " << held << " bytes held";
#endif
  }
}

}  // namespace
}  // namespace quillane::html
