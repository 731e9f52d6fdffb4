#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "service/service_context.h"

namespace quillane::testing {

// Keeps the bodies of the threads the service starts instead of running them, so a test runs each one when
// and as far as it likes.
class FakeThreads {
 public:
  struct Started {
    std::string name;
    std::function<void()> body;
  };

  ThreadStarter starter() {
    return [this](const std::string& name, std::function<void()> body) {
      if (on_start) on_start(name);
      started.push_back({name, std::move(body)});
    };
  }

  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const Started& s : started) result.push_back(s.name);
    return result;
  }

  std::vector<Started> started;
  // Sees each start as it happens, before the body is kept.
  std::function<void(const std::string& name)> on_start;
};

}  // namespace quillane::testing
