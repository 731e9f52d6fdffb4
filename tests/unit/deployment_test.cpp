#include "shared/deployment.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

namespace quillane {
namespace {

const std::string kFile = "C:\\Program Files\\Quillane\\deployment.json";

TEST(Deployment, ReadsTheFileBesideTheExecutable) {
  testing::FakePlatform fake;
  fake.files.put(kFile,
                 R"({"url": "https://svc.example/api/", "serverlistpassphrase": "QuillaneTestPassphrase",
                            "serverlistiv": "000102030405060708090A0b0c0d0e0f", "source": "pcagent"})");
  auto dep = load_deployment(fake.platform);
  ASSERT_TRUE(dep);
  EXPECT_EQ(dep->url, "https://svc.example/api/");
  EXPECT_EQ(dep->serverlistpassphrase, "QuillaneTestPassphrase");
  EXPECT_EQ(dep->serverlistiv, (AesIv{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(dep->source, "pcagent");
}

TEST(Deployment, EveryProblemIsOneLineNamingTheFileAndTheMember) {
  const std::string good_iv = R"("serverlistiv": "000102030405060708090a0b0c0d0e0f")";
  const struct {
    const char* name;
    std::optional<std::string> content;
    const char* named;
  } cases[] = {
      {"missing file", std::nullopt, "missing"},
      {"not JSON", std::string("{\"url\": "), "is not JSON"},
      {"array", std::string("[]"), "JSON object"},
      {"nested too deep", R"({"url": )" + std::string(5000, '[') + std::string(5000, ']') + "}",
       "nested deeper than 32 levels"},
      {"no url", R"({"serverlistpassphrase": "p", )" + good_iv + R"(, "source": "s"})", "\"url\""},
      {"no passphrase", R"({"url": "https://a/", )" + good_iv + R"(, "source": "s"})",
       "\"serverlistpassphrase\""},
      {"no iv", std::string(R"({"url": "https://a/", "serverlistpassphrase": "p", "source": "s"})"),
       "\"serverlistiv\""},
      {"no source", R"({"url": "https://a/", "serverlistpassphrase": "p", )" + good_iv + "}", "\"source\""},
      {"plain http",
       R"({"url": "http://a/", "serverlistpassphrase": "p", )" + good_iv + R"(, "source": "s"})", "\"url\""},
      {"no final slash",
       R"({"url": "https://a/api", "serverlistpassphrase": "p", )" + good_iv + R"(, "source": "s"})",
       "\"url\""},
      {"iv too short",
       std::string(
           R"({"url": "https://a/", "serverlistpassphrase": "p", "serverlistiv": "0001", "source": "s"})"),
       "\"serverlistiv\""},
      {"iv not hex",
       std::string(
           R"({"url": "https://a/", "serverlistpassphrase": "p", "serverlistiv": "zz0102030405060708090a0b0c0d0e0f", "source": "s"})"),
       "\"serverlistiv\""},
      {"source a number",
       R"({"url": "https://a/", "serverlistpassphrase": "p", )" + good_iv + R"(, "source": 5})",
       "\"source\""},
  };
  for (const auto& c : cases) {
    testing::FakePlatform fake;
    if (c.content) fake.files.put(kFile, *c.content);
    testing::DiagCapture diags;
    EXPECT_EQ(load_deployment(fake.platform).has_value(), false) << c.name;
    auto lines = diags.lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find(kFile), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("\"p\""), std::string::npos) << "the passphrase is never shown: " << lines[0];
  }
}

}  // namespace
}  // namespace quillane
