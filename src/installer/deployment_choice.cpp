#include "installer/deployment_choice.h"

#include <array>

#include "shared/deployment.h"
#include "shared/jsonform.h"

namespace quillane {
namespace {

// A file member's name and what the operator calls it in each way of giving it.
struct Naming {
  const char* member;
  const char* option;
  const char* field;
};
constexpr std::array<Naming, 4> kNames{{
    {"url", "/URL=", "Web service URL"},
    {"serverlistpassphrase", "/PASSPHRASE=", "Passphrase"},
    {"serverlistiv", "/IV=", "IV"},
    {"source", "/SOURCE=", "Source"},
}};

const char* const kGiveValues =
    "give /URL=, /PASSPHRASE=, /IV= and /SOURCE=, or put a deployment.json beside the installer";

DeploymentChoice refuse(std::string message) {
  return {DeploymentAction::refuse, "", "Cannot install: " + message};
}

// The checker's words name file members; typed values are named as the operator typed them.
std::string renamed(std::string problem, bool as_options) {
  for (const Naming& n : kNames) {
    std::string member = std::string("member \"") + n.member + "\"";
    auto at = problem.find(member);
    if (at != std::string::npos) {
      problem.replace(at, member.size(), as_options ? n.option : std::string("\"") + n.field + "\"");
    }
  }
  return problem;
}

DeploymentChoice from_values(const std::string& url, const std::string& passphrase, const std::string& iv,
                             const std::string& source, bool as_options) {
  Json file = Json::object();
  file["url"] = url;
  file["serverlistpassphrase"] = passphrase;
  file["serverlistiv"] = iv;
  file["source"] = source;
  // Written by the one-line writer, so every quote, backslash and non-ASCII character is escaped, and then
  // read back by the programs' own check.
  std::string text = dump_line(file);
  DeploymentCheck checked = check_deployment(text);
  if (!checked.value) return refuse(renamed(checked.problem, as_options));
  return {DeploymentAction::write, text, ""};
}

}  // namespace

DeploymentChoice choose_deployment(const InstallOptions& options, const std::optional<std::string>& beside,
                                   const std::optional<std::string>& installed, bool silent) {
  if (options.any_value()) {
    const std::optional<std::string>* given[] = {&options.url, &options.passphrase, &options.iv,
                                                 &options.source};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (!*given[i]) {
        return refuse(std::string(kNames[i].option) + " is missing: " + kGiveValues + " (all four together)");
      }
    }
    return from_values(*options.url, *options.passphrase, *options.iv, *options.source, true);
  }
  if (beside) {
    DeploymentCheck checked = check_deployment(*beside);
    if (!checked.value) return refuse("the deployment.json beside the installer " + checked.problem);
    return {DeploymentAction::write, *beside, ""};
  }
  if (installed) {
    DeploymentCheck checked = check_deployment(*installed);
    if (checked.value) return {DeploymentAction::keep, "", ""};
    if (silent) return refuse("the installed deployment.json " + checked.problem + "; " + kGiveValues);
  }
  if (silent) return refuse(std::string("no deployment settings: ") + kGiveValues);
  return {DeploymentAction::ask, "", ""};
}

DeploymentChoice deployment_from_page(const std::string& url, const std::string& passphrase,
                                      const std::string& iv, const std::string& source) {
  return from_values(url, passphrase, iv, source, false);
}

}  // namespace quillane
