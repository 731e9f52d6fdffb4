#include "installer/install_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillane {
namespace {

using Args = std::vector<std::string>;

TEST(InstallOptions, SplitsParametersAsWindowsProgramsDo) {
  const struct {
    const char* text;
    Args arguments;
  } cases[] = {
      {"", {}},
      {"  /S\t /START  ", {"/S", "/START"}},
      {"/URL=https://host/path/ /S", {"/URL=https://host/path/", "/S"}},
      {R"("/PASSPHRASE=two words" /S)", {"/PASSPHRASE=two words", "/S"}},
      {R"(/PASSPHRASE="two words")", {"/PASSPHRASE=two words"}},
      {R"(/PASSPHRASE=a\"b)", {"/PASSPHRASE=a\"b"}},
      {R"(/PASSPHRASE=a\\"b c")", {"/PASSPHRASE=a\\b c"}},
      {R"(/PASSPHRASE=a\b\\c)", {"/PASSPHRASE=a\\b\\\\c"}},
      {R"("a""b")", {"a\"b"}},
      {R"("")", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.text), c.arguments) << c.text;
}

TEST(InstallOptions, ReadsTheFourValuesWithSlashesAndStart) {
  auto options = parse_install_options(
      "/S /URL=https://svc.example/api/v2/ /PASSPHRASE=p/a/s/s /iv=000102030405060708090a0b0c0d0e0f "
      "/Source=pcagent /start");
  EXPECT_EQ(options.url, "https://svc.example/api/v2/");
  EXPECT_EQ(options.passphrase, "p/a/s/s");
  EXPECT_EQ(options.iv, "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(options.source, "pcagent");
  EXPECT_TRUE(options.start);
  EXPECT_TRUE(options.any_value());
}

TEST(InstallOptions, LeavesOtherArgumentsAndStopsAtTheFolder) {
  const struct {
    const char* text;
    bool any_value;
    bool start;
  } cases[] = {
      {"/S /NCRC", false, false},
      // A value that holds "/START" is a value, not the option.
      {"/SOURCE=/START", true, false},
      {"/STARTED /START=1", false, false},
      // NSIS's folder comes last and may hold blanks; what follows it belongs to the folder.
      {R"(/S /D=C:\My Programs\Quillane /START)", false, false},
      {R"(/START /D=C:\x /URL=https://a/)", false, true},
  };
  for (const auto& c : cases) {
    auto options = parse_install_options(c.text);
    EXPECT_EQ(options.any_value(), c.any_value) << c.text;
    EXPECT_EQ(options.start, c.start) << c.text;
  }
  EXPECT_EQ(parse_install_options("/URL=https://a/ /URL=https://b/").url, "https://b/")
      << "the last one wins";
  EXPECT_EQ(parse_install_options("/PASSPHRASE=").passphrase, "") << "given, though empty";
}

TEST(InstallOptions, TakesTheFolderAsNsisDoesOrQuotedAsOneArgument) {
  const struct {
    const char* text;
    std::optional<std::string> folder;
    bool start;
  } cases[] = {
      {"/S /START", std::nullopt, true},
      {R"(/S /D=C:\Shop Programs\Quillane  )", R"(C:\Shop Programs\Quillane)", false},
      // Unquoted, what follows /D= is the folder's, as NSIS reads it.
      {R"(/D=C:\x /START)", R"(C:\x /START)", false},
      // Quoted, it is one argument (NSIS itself ignores it), and options may follow.
      {R"("/D=C:\Shop Programs\Quillane" /START)", R"(C:\Shop Programs\Quillane)", true},
      {R"(/D="C:\Shop Programs\Quillane" /START)", R"(C:\Shop Programs\Quillane)", true},
      {R"(/d=C:\x)", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto options = parse_install_options(c.text);
    EXPECT_EQ(options.folder, c.folder) << c.text;
    EXPECT_EQ(options.start, c.start) << c.text;
  }
}

TEST(InstallOptions, ReadsAWholeCommandLinePastNsissLimit) {
  const std::string passphrase(1100, 'p');
  const struct {
    std::string line;
    bool silent;
  } cases[] = {
      {R"("C:\kit dir\QuillaneSetup.exe" /S /URL=https://a/ /IV=00 /SOURCE=s /PASSPHRASE=)" + passphrase,
       true},
      {R"(C:\kit\QuillaneSetup.exe /PASSPHRASE=)" + passphrase + " /URL=https://a/ /IV=00 /SOURCE=s /S",
       true},
      {R"(QuillaneSetup.exe /PASSPHRASE=)" + passphrase + " /URL=https://a/ /IV=00 /SOURCE=s", false},
  };
  for (const auto& c : cases) {
    auto options = parse_installer_command_line(c.line);
    EXPECT_EQ(options.passphrase, passphrase);
    EXPECT_EQ(options.url, "https://a/");
    EXPECT_EQ(options.iv, "00");
    EXPECT_EQ(options.silent, c.silent) << c.line.substr(0, 40);
  }
  EXPECT_FALSE(parse_installer_command_line("/S.exe").silent) << "the program's own name is no option";
  EXPECT_EQ(parse_installer_command_line(R"("C:\a b\setup.exe"/S)").silent, false);
}

TEST(InstallOptions, NormalizesFoldersAndComparesThem) {
  const struct {
    const char* given;
    const char* normalized;
  } cases[] = {
      {R"(C:\Shop Programs\Quillane\)", R"(C:\Shop Programs\Quillane)"},
      {"C:/Quillane//", R"(C:\Quillane)"},
      {R"(C:\)", R"(C:\)"},
      {R"(\\server\share\Quillane)", R"(\\server\share\Quillane)"},
      {"Quillane", ""},
      {R"(C:Quillane)", ""},
      {R"(\Quillane)", ""},
      {R"(C:\a"b)", ""},
      {R"(C:\a:b)", ""},
      {R"(C:\a?)", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_folder(c.given), c.normalized) << c.given;

  EXPECT_TRUE(same_folder(R"(C:\Users\A\Programs\)", "c:/users/a/programs"));
  EXPECT_FALSE(same_folder(R"(C:\Users\A\Programs)", R"(C:\Users\A\Programs2)"));
  const struct {
    const char* path;
    const char* folder;
    bool within;
  } within[] = {
      {R"(C:\Users\a\AppData\Local\Programs\Quillane)", R"(C:\Users\a)", true},
      {R"(C:\Users\A)", R"(c:\users\a\)", true},
      {R"(C:\Users\ab\Quillane)", R"(C:\Users\a)", false},
      {R"(C:\Quillane)", R"(C:\Users\a)", false},
      {R"(C:\Quillane)", R"(C:\)", true},
      {R"(C:\Quillane)", "", false},
  };
  for (const auto& c : within)
    EXPECT_EQ(is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace quillane
