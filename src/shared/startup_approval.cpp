#include "shared/startup_approval.h"

#include <algorithm>

namespace quillane {

bool startup_entry_on(const std::optional<std::string>& data) {
  if (!data) return true;
  constexpr std::size_t kApprovalBytes = 12;
  if (data->size() != kApprovalBytes) return false;
  const char first = (*data)[0];
  return (first == '\x02' || first == '\x06') &&
         std::all_of(data->begin() + 1, data->end(), [](char byte) { return byte == '\0'; });
}

std::optional<std::string> switch_startup_entry_on(Registry& registry, const std::string& name) {
  if (startup_entry_on(registry.user_value_bytes(kStartupApprovedKey, name))) return std::nullopt;
  if (!registry.delete_user_value(kStartupApprovedKey, name))
    return "The autostart entry \"" + name +
           "\" is switched off in the Startup apps list and could not be "
           "switched on again";
  return "The autostart entry \"" + name +
         "\" was switched off in the Startup apps list; switched it on again";
}

}  // namespace quillane
