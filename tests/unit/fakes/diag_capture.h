#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "shared/diag.h"

namespace quillane::testing {

// Collects the diagnostic lines written while it lives.
class DiagCapture {
 public:
  DiagCapture() : previous_(set_diag_output(&out_)) {}
  ~DiagCapture() { set_diag_output(previous_); }
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

 private:
  std::ostringstream out_;
  std::ostream* previous_;
};

}  // namespace quillane::testing
