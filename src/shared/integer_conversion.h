#pragma once

#include <cstdint>
#include <optional>

#include "shared/globalvars.h"
#include "shared/jsonform.h"

namespace quillane {

// The one conversion for settings numbers: a JSON number drops its fraction toward zero; a string must hold a
// decimal integer (optional sign, digits, surrounding blanks ignored). Anything else, or a value outside the
// 64-bit range, gives no value.
[[nodiscard]] std::optional<std::int64_t> to_integer(const Json& value);
[[nodiscard]] std::optional<std::int64_t> to_integer(const SettingValue& value);

}  // namespace quillane
