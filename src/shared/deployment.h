#pragma once

#include <optional>
#include <string>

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

// Reads and checks deployment.json beside the executable. On any problem (no file, not JSON, a missing or
// malformed member) writes one diagnostic line naming the file and the member and gives no value.
[[nodiscard]] std::optional<Deployment> load_deployment(const Platform& pf);

}  // namespace quillane
