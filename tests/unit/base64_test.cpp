#include "shared/base64.h"

#include <gtest/gtest.h>

namespace quillane {
namespace {

TEST(Base64, EncodesTheRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded) << plain;
    EXPECT_EQ(base64_decode(encoded), plain) << encoded;
  }
}

TEST(Base64, AppendKeepsWhatIsAlreadyInTheBuffer) {
  std::string out = "{\"data\": \"";
  const unsigned char bytes[] = {0x00, 0xFF, 0x10, 0x80};
  base64_encode_append(bytes, sizeof bytes, out);
  EXPECT_EQ(out, "{\"data\": \"AP8QgA==");
}

TEST(Base64, DecodingSkipsCharactersOutsideTheAlphabet) {
  EXPECT_EQ(base64_decode("Zm9v\r\nYmFy\n"), "foobar");
  EXPECT_EQ(base64_decode(" Zm 9v Yg ==\t"), "foob");
  EXPECT_EQ(base64_decode("Zm9v*YmE=!"), "fooba");
}

TEST(Base64, WrongPaddingFails) {
  for (const char* bad : {"Zg", "Zg=", "Zm9vY", "Zg===", "Z===", "=Zg=", "Zg==Zg==", "Zm8=Zm9v", "Zm9=v"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quillane
