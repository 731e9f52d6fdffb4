#pragma once

#include <optional>
#include <string>

#include "installer/install_options.h"

namespace quillane {

enum class DeploymentAction {
  write,   // install `text` as deployment.json
  keep,    // the installed deployment.json stays as it is
  ask,     // show the page that asks for the four values (interactive installs only)
  refuse,  // install nothing; `message` says why
};

struct DeploymentChoice {
  DeploymentAction action = DeploymentAction::refuse;
  std::string text;     // for write: the file's whole content
  std::string message;  // for refuse: one line for the operator, never holding the passphrase
};

// What the installer does with deployment.json, in order of precedence: values on the command line (all four,
// or a refusal naming the missing one), else a deployment.json beside the installer, else the installed one
// of an earlier version, else the page (or, when silent, a refusal). Values and files are checked by the very
// rule the programs read them with, so nothing is installed that they would refuse at start.
// `beside` and `installed` are the files' texts, no value when there is no such file.
[[nodiscard]] DeploymentChoice choose_deployment(const InstallOptions& options,
                                                 const std::optional<std::string>& beside,
                                                 const std::optional<std::string>& installed, bool silent);

// The values typed on the installer's page, checked by the same rule; write or refuse.
[[nodiscard]] DeploymentChoice deployment_from_page(const std::string& url, const std::string& passphrase,
                                                    const std::string& iv, const std::string& source);

}  // namespace quillane
