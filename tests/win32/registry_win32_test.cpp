// The Win32 registry: values under HKEY_CURRENT_USER, written and read back through the API.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/registry.h"

namespace quillane::win32 {
namespace {

// A key of the test's own, so nothing here touches the Run key that a boot of the prefix would act on.
const std::string kKey = "Software\\QuillaneRegistryTest";

class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QuillaneRegistryTest", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\QuillaneRegistryTest"); }

  std::unique_ptr<Registry> registry = Registry::Create();
};

TEST_F(Win32RegistryTest, AStringValueRoundTripsAndIsReplaced) {
  const std::string path = "Z:\\tmp\\Program \xC3\xA9t\xC3\xA9\\quillaneservice.exe";
  ASSERT_TRUE(registry->set_user_string(kKey, "Quillane", "first"));
  ASSERT_TRUE(registry->set_user_string(kKey, "Quillane", path));
  EXPECT_EQ(registry->user_string(kKey, "Quillane"), path);

  // What another reader of the registry sees: a REG_SZ with its terminating null.
  wchar_t data[MAX_PATH] = L"";
  DWORD type = 0;
  DWORD bytes = sizeof(data);
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\QuillaneRegistryTest", L"Quillane", RRF_RT_ANY, &type,
                         data, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::wstring(data), L"Z:\\tmp\\Program \u00E9t\u00E9\\quillaneservice.exe");
  EXPECT_EQ(bytes, (wcslen(data) + 1) * sizeof(wchar_t));
}

TEST_F(Win32RegistryTest, AMissingKeyFailsAndIsNotCreated) {
  const std::string missing = kKey + "\\Missing";
  EXPECT_FALSE(registry->set_user_string(missing, "Quillane", "x"));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QuillaneRegistryTest\\Missing", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry->user_string(missing, "Quillane"), std::nullopt);
  EXPECT_EQ(registry->user_string(kKey, "Absent"), std::nullopt);
}

// The StartupApproved form: REG_BINARY bytes, zeroes included, read back whole; a string's bytes too.
TEST_F(Win32RegistryTest, AValueReadsBackByteForByteAndDeletesOnce) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QuillaneRegistryTest", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const BYTE off[12] = {0x03, 0, 0, 0, 0x5a, 0x1b, 0x9c, 0x3e, 0x2f, 0x71, 0xd9, 0x01};
  ASSERT_EQ(RegSetValueExW(key, L"Quillane", 0, REG_BINARY, off, sizeof off), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(registry->set_user_string(kKey, "Text", "ab"));

  EXPECT_EQ(registry->user_value_bytes(kKey, "Quillane"),
            std::string(reinterpret_cast<const char*>(off), 12));
  EXPECT_EQ(registry->user_value_bytes(kKey, "Empty"), std::string());
  EXPECT_EQ(registry->user_value_bytes(kKey, "Text"), std::string("a\0b\0\0\0", 6));
  EXPECT_EQ(registry->user_value_bytes(kKey, "Absent"), std::nullopt);
  EXPECT_EQ(registry->user_value_bytes(kKey + "\\Missing", "Quillane"), std::nullopt);

  EXPECT_TRUE(registry->delete_user_value(kKey, "Quillane"));
  EXPECT_EQ(registry->user_value_bytes(kKey, "Quillane"), std::nullopt);
  EXPECT_EQ(registry->user_value_bytes(kKey, "Empty"), std::string()) << "only the named value goes";
  EXPECT_TRUE(registry->delete_user_value(kKey, "Quillane")) << "gone already";
  EXPECT_TRUE(registry->delete_user_value(kKey + "\\Missing", "Quillane")) << "no key, no value";
}

}  // namespace
}  // namespace quillane::win32
