#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto.h"
#include "platform/platform.h"

namespace quillane {

// Settings that belong to a deployment, not to the code: read once at start from deployment.json in the
// folder of the running executable.
struct Deployment {
  // The web service's base URL: absolute https, ending in "/".
  std::string url;
  // The relay list's cipher settings, provisioned to match the web service.
  std::string serverlistpassphrase;
  AesIv serverlistiv{};
  // The tag in every relay connection URL that marks the connection as coming from the PC agent.
  std::string source;
};

inline constexpr const char* kDeploymentFile = "deployment.json";

struct DeploymentCheck {
  std::optional<Deployment> value;
  // With no value, what is wrong, to follow the file's name in a message: "is not JSON", "member \"url\" is
  // not an https URL ending in \"/\"", ... It never holds a member's value.
  std::string problem;
};

// The one rule for a deployment.json text, shared by the programs' start and the installer's checks.
[[nodiscard]] DeploymentCheck check_deployment(std::string_view text);

// Reads and checks deployment.json beside the executable. On any problem (no file, not JSON, a missing or
// malformed member) writes one diagnostic line naming the file and the member and gives no value.
[[nodiscard]] std::optional<Deployment> load_deployment(const Platform& pf);

}  // namespace quillane
