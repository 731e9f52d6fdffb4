#pragma once

#include <optional>
#include <string>

#include "platform/registry.h"

namespace quillane {

// Where Windows keeps a user's choice to switch a Run entry off (Task Manager's Startup tab, Settings > Apps
// > Startup): a value named as the entry, beside the Run value, which stays. At logon Windows skips an entry
// whose value here says off.
inline constexpr const char* kStartupApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Whether Windows starts an entry whose StartupApproved value holds `data` (no value: never switched, on).
// On is the 12 bytes Windows writes for an enabled entry: 02 or 06, then zeroes. Anything else (03 and the
// time of the change, as Task Manager writes it) is off.
[[nodiscard]] bool startup_entry_on(const std::optional<std::string>& data);

// Switches the Run entry `name` on again if the user switched it off, by deleting its StartupApproved value:
// the state of an entry nobody has switched, which Windows runs and its lists show on, with no bytes of
// ours for a later Windows to read differently. The one line to log when it did so or could not; nothing
// when the entry was on.
[[nodiscard]] std::optional<std::string> switch_startup_entry_on(Registry& registry, const std::string& name);

}  // namespace quillane
