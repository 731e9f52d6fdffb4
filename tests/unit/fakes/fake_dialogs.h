#pragma once

#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace quillane::testing {

// Records every message box instead of showing it.
class FakeDialogs final : public Dialogs {
 public:
  struct Shown {
    std::string kind;  // "info" or "error"
    std::string title;
    std::string text;
    bool operator==(const Shown&) const = default;
  };

  void info(const std::string& title, const std::string& text) override { shown.push_back({"info", title, text}); }
  void error(const std::string& title, const std::string& text) override {
    shown.push_back({"error", title, text});
  }

  std::vector<Shown> shown;
};

}  // namespace quillane::testing
