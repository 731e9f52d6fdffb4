#include "html/tokenizer.h"

#include <gtest/gtest.h>

#include <string>

namespace quillane::html {
namespace {

// The tokens as one line of text: text in quotes, tags as <name a=v> and </name>, "/" for self-closing.
std::string show(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    if (t.kind == Token::Kind::text) {
      out += '"' + t.text + '"';
      continue;
    }
    out += t.kind == Token::Kind::end_tag ? "</" : "<";
    out += t.name;
    for (const Attribute& a : t.attributes) out += ' ' + a.name + '=' + a.value;
    if (t.self_closing) out += " /";
    out += '>';
  }
  return out;
}

TEST(Tokenize, CutsRealWorldMarkupAsBrowsersDo) {
  struct Case {
    const char* input;
    const char* tokens;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<p>Hi</p>", R"(<p> "Hi" </p>)"},
      {"<P CLASS=x>a</P >", R"(<p class=x> "a" </p>)"},
      {"<font color=red size='5' face=\"Arial, sans\">", "<font color=red size=5 face=Arial, sans>"},
      {"<input disabled value=a/b>", "<input disabled= value=a/b>"},
      {"<br/><br />", "<br /> <br />"},
      {"<a href=x title=one title=two>", "<a href=x title=one>"},
      {"a < b and c<3", R"("a < b and c<3")"},
      {"x<!-- <b>hidden</b> -->y", R"("x" "y")"},
      {"x<!-->y<!--->z", R"("x" "y" "z")"},
      {"<!DOCTYPE html><?xml version='1.0'?>t", R"("t")"},
      {"a</>b</ bogus>c", R"("a" "b" "c")"},
      {"<script>if (a<b) alert('</b>')</script>after", R"(<script> </script> "after")"},
      {"<STYLE>p{color:red}</style >x", R"(<style> </style> "x")"},
      {"<title>A &amp; B</title>", R"(<title> "A & B" </title>)"},
      {"<script>never closed <b>", "<script> </script>"},
      {"text <b unterminated", R"("text ")"},
      {"<b title='open>", ""},
      {"<noclose><FullScreen>Hello", R"(<noclose> <fullscreen> "Hello")"},
      {"</b x=1>", "</b>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(tokenize(c.input)), c.tokens) << c.input;
  }
}

TEST(DecodeReferences, NamedAndNumericLikeBrowsers) {
  struct Case {
    const char* input;
    bool in_attribute;
    const char* decoded;
  };
  const Case cases[] = {
      {"&lt;b&gt; &amp; &quot;x&quot; &apos;", false, "<b> & \"x\" '"},
      {"caf&eacute; &euro;5 &hellip;", false,
       "caf\xC3\xA9 \xE2\x82\xAC"
       "5 \xE2\x80\xA6"},
      {"&#65;&#x42;&#X43;&#68", false, "ABCD"},
      {"&#x1F600;", false, "\xF0\x9F\x98\x80"},
      {"&#150; &#x80;", false, "\xE2\x80\x93 \xE2\x82\xAC"},
      {"&#0; &#xD800; &#99999999999;", false, "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
      {"&nbsp&copy2024", false,
       "\xC2\xA0\xC2\xA9"
       "2024"},
      {"&unknown; & &; &#; &#x;", false, "&unknown; & &; &#; &#x;"},
      {"?a=1&copy=2&amp=3", true, "?a=1&copy=2&amp=3"},
      {"?a=1&amp;b=2&lt", true, "?a=1&b=2<"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_references(c.input, c.in_attribute), c.decoded) << c.input;
  }
}

TEST(ValidUtf8, ReplacesEveryBrokenSequence) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF", r},
      {"a\xC3", "a" + r},
      {"\xC0\xAF", r + r},      // overlong "/"
      {"\xED\xA0\x80", r},      // a surrogate
      {"\xF4\x90\x80\x80", r},  // beyond U+10FFFF
      {"\xE2\x82z", r + "z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8(c.input), c.expected);
  }
  EXPECT_EQ(show(tokenize(std::string("<p>\xFF</p>"))), "<p> \"" + r + "\" </p>");
}

}  // namespace
}  // namespace quillane::html
