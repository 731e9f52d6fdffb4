#include "installer/deployment_choice.h"

#include <gtest/gtest.h>

#include "shared/deployment.h"
#include "shared/jsonform.h"

namespace quillane {
namespace {

const std::string kIv = "000102030405060708090a0b0c0d0e0f";
const std::string kSecret = "Secret-Phrase-77";
const std::string kFile =
    R"({"url": "https://beside.example/", "serverlistpassphrase": "b", "serverlistiv": ")" + kIv +
    R"(", "source": "pcagent", "note": "kept as written"})";
const std::string kInstalled =
    R"({"url": "https://old.example/", "serverlistpassphrase": "o", "serverlistiv": ")" + kIv +
    R"(", "source": "pcagent"})";

InstallOptions given(std::string url, std::string passphrase, std::string iv, std::string source) {
  InstallOptions options;
  options.url = std::move(url);
  options.passphrase = std::move(passphrase);
  options.iv = std::move(iv);
  options.source = std::move(source);
  return options;
}

TEST(DeploymentChoice, TakesTheCommandLineThenTheFileBesideThenTheInstalledOne) {
  const auto options = given("https://svc.example/api/", kSecret, kIv, "pcagent");
  const struct {
    const char* name;
    InstallOptions options;
    std::optional<std::string> beside, installed;
    bool silent;
    DeploymentAction action;
    std::string text;
  } cases[] = {
      {"values win over both files", options, kFile, kInstalled, true, DeploymentAction::write,
       R"({"url": "https://svc.example/api/", "serverlistpassphrase": "Secret-Phrase-77", "serverlistiv": ")" +
           kIv + R"(", "source": "pcagent"})"},
      {"the file beside, as written", {}, kFile, kInstalled, true, DeploymentAction::write, kFile},
      {"an upgrade keeps the installed file", {}, std::nullopt, kInstalled, true, DeploymentAction::keep, ""},
      {"interactive upgrade keeps it too", {}, std::nullopt, kInstalled, false, DeploymentAction::keep, ""},
      {"interactive with nothing asks", {}, std::nullopt, std::nullopt, false, DeploymentAction::ask, ""},
      {"interactive over a broken installed file asks",
       {},
       std::nullopt,
       "{",
       false,
       DeploymentAction::ask,
       ""},
      {"silent with nothing refuses", {}, std::nullopt, std::nullopt, true, DeploymentAction::refuse, ""},
      {"silent over a broken installed file refuses",
       {},
       std::nullopt,
       "{",
       true,
       DeploymentAction::refuse,
       ""},
  };
  for (const auto& c : cases) {
    auto choice = choose_deployment(c.options, c.beside, c.installed, c.silent);
    EXPECT_EQ(choice.action, c.action) << c.name;
    EXPECT_EQ(choice.text, c.text) << c.name;
    EXPECT_EQ(choice.action == DeploymentAction::refuse, !choice.message.empty()) << c.name;
  }
}

TEST(DeploymentChoice, RefusesWhatTheProgramsWouldRefuseAndNamesItWithoutThePassphrase) {
  const struct {
    const char* name;
    InstallOptions options;
    std::optional<std::string> beside;
    const char* named;
  } cases[] = {
      {"plain http", given("http://svc.example/", kSecret, kIv, "s"), std::nullopt,
       "/URL= is not an https URL"},
      {"no final slash", given("https://svc.example/api", kSecret, kIv, "s"), std::nullopt, "/URL="},
      {"bare scheme", given("https://", kSecret, kIv, "s"), std::nullopt, "/URL="},
      {"31 digits", given("https://a/", kSecret, kIv.substr(1), "s"), std::nullopt,
       "/IV= is not 32 hexadecimal"},
      {"33 digits", given("https://a/", kSecret, kIv + "0", "s"), std::nullopt, "/IV="},
      {"not hex", given("https://a/", kSecret, "g" + kIv.substr(1), "s"), std::nullopt, "/IV="},
      {"empty passphrase", given("https://a/", "", kIv, "s"), std::nullopt,
       "/PASSPHRASE= is not a non-empty text"},
      {"empty source", given("https://a/", kSecret, kIv, ""), std::nullopt, "/SOURCE="},
      {"one value missing",
       [] {
         auto o = given("https://a/", kSecret, kIv, "s");
         o.iv.reset();
         return o;
       }(),
       std::nullopt, "/IV= is missing"},
      {"a broken file beside",
       {},
       R"({"url": "https://a/", "serverlistpassphrase": "Secret-Phrase-77"})",
       "the deployment.json beside the installer has no member \"serverlistiv\""},
      {"a file beside that is no JSON", {}, "Secret-Phrase-77", "beside the installer is not JSON"},
  };
  for (const auto& c : cases) {
    auto choice = choose_deployment(c.options, c.beside, std::nullopt, true);
    ASSERT_EQ(choice.action, DeploymentAction::refuse) << c.name;
    EXPECT_NE(choice.message.find(c.named), std::string::npos) << c.name << ": " << choice.message;
    EXPECT_EQ(choice.message.rfind("Cannot install: ", 0), 0u) << choice.message;
    EXPECT_EQ(choice.message.find(kSecret), std::string::npos) << c.name << ": " << choice.message;
  }
}

TEST(DeploymentChoice, EscapesEveryValueSoTheProgramsReadBackWhatWasTyped) {
  const std::string passphrase = "q\"uo\\te/slash\ttab\x01 \xc3\xa9\xe2\x82\xac \xf0\x9f\x94\x91 \"}";
  const std::string source = "shop \"7\"";
  for (const auto& choice : {choose_deployment(given("https://svc.example/a b/", passphrase, kIv, source),
                                               std::nullopt, std::nullopt, true),
                             deployment_from_page("https://svc.example/a b/", passphrase, kIv, source)}) {
    ASSERT_EQ(choice.action, DeploymentAction::write) << choice.message;
    auto read = check_deployment(choice.text);
    ASSERT_TRUE(read.value) << read.problem;
    EXPECT_EQ(read.value->serverlistpassphrase, passphrase);
    EXPECT_EQ(read.value->source, source);
    EXPECT_EQ(read.value->url, "https://svc.example/a b/");
    // The one-line form: plain ASCII, one line.
    for (char ch : choice.text)
      EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch < 0x7f) << choice.text;
  }
}

TEST(DeploymentChoice, NamesThePageFieldsAsThePageDoes) {
  auto choice = deployment_from_page("https://a/", kSecret, "0102", "s");
  ASSERT_EQ(choice.action, DeploymentAction::refuse);
  EXPECT_NE(choice.message.find("\"IV\" is not 32 hexadecimal digits"), std::string::npos) << choice.message;
  EXPECT_EQ(deployment_from_page("ftp://a/", kSecret, kIv, "s").message.find("\"Web service URL\""), 16u);
}

}  // namespace
}  // namespace quillane
