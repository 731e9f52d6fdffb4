#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quillane {

// The process environment and the host's identity. All text is UTF-8. Failures are reported by the
// implementation (with the OS error) and answered as no value. Safe to call from any thread.
class Environment {
 public:
  virtual ~Environment() = default;

  // The roaming application data folder named by APPDATA; no value when the variable is not set.
  [[nodiscard]] virtual std::optional<std::string> appdata() const = 0;
  [[nodiscard]] virtual std::optional<std::string> host_name() const = 0;
  // The first IPv4 address the system resolver gives for `host`, in dotted-decimal text.
  [[nodiscard]] virtual std::optional<std::string> resolve_ipv4(const std::string& host) const = 0;
  // Folder of the running executable, without a trailing separator.
  [[nodiscard]] virtual std::string executable_folder() const = 0;
  [[nodiscard]] virtual std::string working_folder() const = 0;

  static std::unique_ptr<Environment> Create();
};

}  // namespace quillane
