#include "installer/install_options.h"

#include <gtest/gtest.h>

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

TEST(InstallOptions, TellsAProgramInTheFolderFromOneElsewhere) {
  const struct {
    const char* path;
    const char* folder;
    bool in;
  } cases[] = {
      {R"(C:\Users\a\AppData\Local\Programs\Quillane\quillaneservice.exe)",
       R"(C:\Users\a\AppData\Local\Programs\Quillane)", true},
      {R"(c:\users\a\appdata\local\programs\quillane\Quillane.exe)",
       R"(C:\Users\A\AppData\Local\Programs\Quillane\)", true},
      {R"(C:/My Programs/Quillane/Quillane.exe)", R"(C:\My Programs\Quillane)", true},
      {R"(C:\Users\a\AppData\Local\Programs\Quillane\old\Quillane.exe)",
       R"(C:\Users\a\AppData\Local\Programs\Quillane)", false},
      {R"(C:\Users\a\AppData\Local\Programs\Quillane2\Quillane.exe)",
       R"(C:\Users\a\AppData\Local\Programs\Quillane)", false},
      {R"(C:\build\Quillane.exe)", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_in_folder(c.path, c.folder), c.in) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace quillane
