// The application manifest of the shipped programs. Wine makes every process per-monitor DPI aware whatever
// its manifest says, so the declaration is checked where Windows reads it: resource 1 of type RT_MANIFEST in
// each program file.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/win32/wide.h"

namespace quillane::win32 {
namespace {

// The manifest text a program file carries; empty when it has none.
std::string manifest_of(const std::string& path) {
  HMODULE module = LoadLibraryExW(to_wide(path).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    ADD_FAILURE() << path << " cannot be loaded: error " << GetLastError();
    return std::string();
  }
  std::string text;
  if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
    if (bytes != nullptr) text.assign(static_cast<const char*>(bytes), SizeofResource(module, found));
  }
  FreeLibrary(module);
  return text;
}

TEST(Win32Manifest, EveryProgramDeclaresPerMonitorDpiAwareness) {
  // The programs are built beside this test's folder (build/windows/src).
  const std::string programs = Environment::Create()->executable_folder() + "\\..\\..\\src\\";
  for (const char* program : {"quillaneservice.exe", "Quillane.exe"}) {
    const std::string manifest = manifest_of(programs + program);
    EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                            "PerMonitorV2, PerMonitor</dpiAwareness>"),
              std::string::npos)
        << program << ":\n"
        << manifest;
    // The form that Windows before 10 1703 reads.
    EXPECT_NE(manifest.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"
                            "true/pm</dpiAware>"),
              std::string::npos)
        << program;
  }
}

// Without common controls 6 the setup application's controls are drawn in the old style and ignore the
// paddings it asks for.
TEST(Win32Manifest, TheSetupApplicationAsksForCommonControls6) {
  const std::string programs = Environment::Create()->executable_folder() + "\\..\\..\\src\\";
  const std::string manifest = manifest_of(programs + "Quillane.exe");
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos)
      << manifest;
}

// Both programs run with the rights of whoever starts them and declare the Windows versions they were made
// for.
TEST(Win32Manifest, EveryProgramRunsAsInvokerOnTheWindowsVersionsItNames) {
  const std::string programs = Environment::Create()->executable_folder() + "\\..\\..\\src\\";
  for (const char* program : {"quillaneservice.exe", "Quillane.exe"}) {
    const std::string manifest = manifest_of(programs + program);
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos)
        << program;
    // Windows 10 and 11.
    EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
              std::string::npos)
        << program;
  }
}

// The string of the version resource's U.S. English, Unicode block.
std::wstring version_string(const std::vector<BYTE>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return L"";
  return static_cast<const wchar_t*>(value);
}

// What Explorer's properties and the Task Manager show: the product, the file's description, the version and
// the company, and an icon of the program's own in every size the shell asks for.
TEST(Win32Manifest, EveryProgramCarriesItsVersionAndIcon) {
  const std::string programs = Environment::Create()->executable_folder() + "\\..\\..\\src\\";
  const struct {
    const char* file;
    const wchar_t* description;
  } cases[] = {{"quillaneservice.exe", L"Quillane service"}, {"Quillane.exe", L"Quillane setup"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::wstring path = to_wide(programs + c.file);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (2024u << 16) | 8u);
    EXPECT_EQ(fixed->dwFileVersionLS, 26u << 16);
    EXPECT_EQ(version_string(info, L"ProductName"), L"Quillane");
    EXPECT_EQ(version_string(info, L"CompanyName"), L"Quillane");
    EXPECT_EQ(version_string(info, L"FileVersion"), L"2024.8.26.0");
    EXPECT_EQ(version_string(info, L"ProductVersion"), L"2024.8.26.0");
    EXPECT_EQ(version_string(info, L"FileDescription"), c.description);

    HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    // The icon group's directory: a header of three words, then 14 bytes per image, its width first (0: 256).
    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    ASSERT_NE(bytes, nullptr);
    const int count = bytes[4] | (bytes[5] << 8);
    std::vector<int> widths;
    for (int i = 0; i < count; ++i) widths.push_back(bytes[6 + 14 * i] == 0 ? 256 : bytes[6 + 14 * i]);
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, (std::vector<int>{16, 32, 48, 256}));
    FreeLibrary(module);
  }
}

}  // namespace
}  // namespace quillane::win32
