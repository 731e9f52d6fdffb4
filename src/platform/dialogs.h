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
  // The window that the boxes belong to from now on (a native window handle; null: none): the box is
  // modal to it, so the window takes no input while the box is open. Set explicitly by the window whose
  // action runs, never guessed from whichever window happens to be active.
  virtual void set_owner(void* window) { (void)window; }

  static std::unique_ptr<Dialogs> Create();
};

}  // namespace quillane
