#include "installer/install_folder_win32.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/wide.h"

namespace quillane::win32 {
namespace {

std::string profile() {
  PWSTR path = nullptr;
  EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path)));
  std::string result = to_utf8(path);
  CoTaskMemFree(path);
  return result;
}

TEST(InstallFolderWin32, JudgesEveryFolderAsWindowsResolvesIt) {
  const std::string home = profile();
  const std::string users = home.substr(0, home.rfind('\\'));
  const struct {
    std::string given;
    std::string full;
    bool outside_profile;
  } cases[] = {
      {home + R"(\AppData\Local\Programs\Quillane)", home + R"(\AppData\Local\Programs\Quillane)", false},
      // Written inside the profile, but outside it once "." and ".." are resolved, as Windows creates the
      // folder (and the last name's trailing dots and blanks dropped).
      {home + R"(\..\Public\Quillane)", users + R"(\Public\Quillane)", true},
      {home + R"(\.\AppData\..\..\Public\Quillane\)", users + R"(\Public\Quillane)", true},
      {home + R"(\Quillane. )", home + R"(\Quillane)", false},
      {R"(C:\Quillane\.\Shop\..)", R"(C:\Quillane)", true},
      {R"(C:\..\..\Quillane)", R"(C:\Quillane)", true},
      {R"(C:/Shop Programs//Quillane. . )", R"(C:\Shop Programs\Quillane)", true},
      {"Quillane", "", true},
      {R"(..\Quillane)", "", true},
  };
  for (const auto& c : cases) {
    const std::string full = full_folder(c.given);
    EXPECT_EQ(full, c.full) << c.given;
    if (!full.empty()) {
      EXPECT_EQ(outside_profile(full), c.outside_profile) << c.given;
    }
  }
}

}  // namespace
}  // namespace quillane::win32
