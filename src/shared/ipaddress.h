#pragma once

#include <string>

#include "platform/platform.h"

namespace quillane {

// This computer's host name resolved anew by the system resolver to one IPv4 address, as dotted-decimal
// text. Throws Failure when the name cannot be had or resolved.
[[nodiscard]] std::string get_ip_address(const Platform& pf);

}  // namespace quillane
