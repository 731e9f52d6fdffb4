#pragma once

#include <string>

#include "shared/jsonform.h"

namespace quillane::testing {

// One exchange with a stand-in's control port: plain HTTP to 127.0.0.1 (the control port is part of the test
// harness, not of what is tested), a JSON reply. Throws std::runtime_error, naming `label`, when the exchange
// fails or the stand-in answers anything but 200, which fails the test that made the call.
[[nodiscard]] Json control_call(const std::string& label, int port, const wchar_t* verb,
                                const std::string& path, const std::string& body);

// A variable of the test environment; throws std::runtime_error naming the wrapper that sets it.
[[nodiscard]] std::string test_environment(const std::string& name, const std::string& wrapper);

}  // namespace quillane::testing
