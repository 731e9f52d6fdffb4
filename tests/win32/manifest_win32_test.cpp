// The application manifest of the shipped programs. Wine makes every process per-monitor DPI aware whatever
// its manifest says, so the declaration is checked where Windows reads it: resource 1 of type RT_MANIFEST in
// each program file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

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

}  // namespace
}  // namespace quillane::win32
