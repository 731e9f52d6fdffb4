#pragma once

#include <memory>
#include <string>

namespace quillane {

// Message boxes of the setup application. Each call blocks until the user closes the box; call it from the
// thread that owns the program's windows.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  virtual void info(const std::string& title, const std::string& text) = 0;
  virtual void error(const std::string& title, const std::string& text) = 0;

  static std::unique_ptr<Dialogs> Create();
};

}  // namespace quillane
