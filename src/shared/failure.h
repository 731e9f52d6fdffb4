#pragma once

#include <stdexcept>
#include <string>

namespace quillane {

// A failure that ends the caller's whole action (a file that cannot be written or read, a web service call
// that fails). It travels up to the boundary of that action, which reports it once with diag().
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace quillane
