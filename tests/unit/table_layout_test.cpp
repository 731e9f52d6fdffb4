#include "html/table_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_font_metrics.h"

namespace quillane::html {
namespace {

using testing::FakeFontMetrics;

std::string show(const std::vector<int>& widths) {
  std::string out;
  for (int w : widths) out += std::to_string(w) + " ";
  return out;
}

TEST(ColumnWidths, ShareTheLineByWhatEachColumnWants) {
  struct Case {
    const char* name;
    std::vector<Range> columns;  // min, max, least
    int available;
    std::optional<std::int64_t> wanted;
    std::vector<int> widths;
  };
  const Case cases[] = {
      {"all fit: each its widest", {{10, 40, 5}, {10, 20, 5}}, 100, std::nullopt, {40, 20}},
      {"not even the narrowest fit: each its narrowest",
       {{30, 50, 5}, {40, 60, 5}},
       50,
       std::nullopt,
       {30, 40}},
      // 40 px over the narrowest shared 40:20; the last column takes what rounding left.
      {"in between: in proportion to the wish", {{10, 50, 5}, {10, 30, 5}}, 60, std::nullopt, {36, 24}},
      {"a wanted width: the extra by the widest content", {{10, 40, 5}, {10, 20, 5}}, 100, 200, {133, 67}},
      {"a wanted width below the narrowest", {{30, 40, 5}, {30, 40, 5}}, 100, 10, {30, 30}},
      {"never wider than the line", {{10, 500, 5}}, 100, std::nullopt, {100}},
      {"never narrower than a character", {{0, 0, 12}}, 100, std::nullopt, {12}},
      {"empty columns share a wanted width evenly", {{0, 0, 0}, {0, 0, 0}}, 100, 10, {5, 5}},
      {"no columns", {}, 100, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(column_widths(c.columns, c.available, c.wanted)), show(c.widths)) << c.name;
  }
}

std::size_t table_of(const Document& doc) {
  for (std::size_t i = 0; i < doc.nodes.size(); ++i) {
    if (doc.nodes[i].name == "table") return i;
  }
  ADD_FAILURE() << "no table";
  return 0;
}

// Each item as "row tr: td td", "row: td" (cells outside any tr) or "other: name".
std::string show_items(const Document& doc, const std::vector<TableItem>& items) {
  std::string out;
  for (const TableItem& item : items) {
    if (!item.is_row) {
      out += "other: " + doc.nodes[item.other].name + "; ";
      continue;
    }
    out += item.row ? "row " + doc.nodes[*item.row].name + ":" : "row:";
    for (std::size_t c : item.cells) out += " " + (doc.nodes[c].element ? doc.nodes[c].name : "text");
    out += "; ";
  }
  return out;
}

TEST(TableItems, RowsThroughSectionsLooseCellsAndWhatElseStandsInATable) {
  struct Case {
    const char* html;
    const char* items;
  };
  const Case cases[] = {
      {"<table> <tr> <td>a</td> <td>b</td> </tr> </table>", "row tr: td td; "},
      {"<table><tbody><tr><td>a</tbody><tfoot><tr><td>b<td>c</tfoot></table>", "row tr: td; row tr: td td; "},
      {"<table><td>a<td>b</table>", "row: td td; "},
      {"<table><tr><td>a</tr><caption>x</caption></table>", "row tr: td; other: caption; "},
      {"<table></table>", ""},
  };
  for (const Case& c : cases) {
    Document doc = parse(c.html);
    EXPECT_EQ(show_items(doc, table_items(doc, table_of(doc))), c.items) << c.html;
  }
}

// With the fake metrics a character is 8 px at 16 px; a cell's padding is 2 px on each side at scale 1.
TEST(TableSizer, MeasuresCellsAndTakesTheWidthAttribute) {
  struct Case {
    const char* html;
    int available;
    double scale;
    std::vector<int> widths;
  };
  const Case cases[] = {
      {"<table><tr><td>Coffee<td>1.50<tr><td>Tea<td>1.20</table>", 1000, 1.0, {52, 36}},
      {"<table><tr><td>Coffee<td>1.50</table>", 1000, 2.0, {56, 40}},
      {"<table><tr><td><pre>aa\naaaa</pre><td>b</table>", 1000, 1.0, {36, 12}},
      {"<table><tr><td>aaaa bb<td>b</table>", 1000, 1.0, {60, 12}},
      {"<table width=50%><tr><td>a<td>b</table>", 200, 1.0, {50, 50}},
      {"<table><tr><td><table><tr><td>a<td>b</table><td>c</table>", 1000, 1.0, {28, 12}},
  };
  for (const Case& c : cases) {
    Document doc = parse(c.html);
    FakeFontMetrics m;
    TableSizer sizer(doc, m, c.scale);
    EXPECT_EQ(show(sizer.widths(table_of(doc), c.available)), show(c.widths)) << c.html << " at " << c.scale;
  }
}

}  // namespace
}  // namespace quillane::html
