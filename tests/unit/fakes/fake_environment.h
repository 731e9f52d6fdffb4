#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace quillane::testing {

// An environment whose answers the test sets. Resolutions are counted so a test can see there is no caching.
class FakeEnvironment final : public Environment {
 public:
  std::optional<std::string> appdata_value = std::string("C:\\Users\\operator\\AppData\\Roaming");
  std::optional<std::string> host = std::string("RENTAL-PC-07");
  std::map<std::string, std::string> addresses{{"RENTAL-PC-07", "192.168.1.57"}};
  std::string exe_folder = "C:\\Program Files\\Quillane";
  std::string cwd = "C:\\Program Files\\Quillane";
  mutable int resolutions = 0;

  std::optional<std::string> appdata() const override { return appdata_value; }
  std::optional<std::string> host_name() const override { return host; }
  std::optional<std::string> resolve_ipv4(const std::string& name) const override {
    ++resolutions;
    auto it = addresses.find(name);
    if (it == addresses.end()) return std::nullopt;
    return it->second;
  }
  std::string executable_folder() const override { return exe_folder; }
  std::string working_folder() const override { return cwd; }
};

}  // namespace quillane::testing
