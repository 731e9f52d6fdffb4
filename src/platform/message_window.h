#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace quillane {

// Message windows on the PC's screen: each one on the thread that opens it, with an event loop of its own.
class MessageWindows {
 public:
  virtual ~MessageWindows() = default;

  // Opens one message window with `title` showing the HTML `body` and runs it on the calling thread until it
  // closes: by a close request taken from `closemessage` (see CloseWatch), by its close button, or never.
  // A window that cannot be made is reported and the call returns at once. Safe to call from many threads at
  // once; `closemessage` must outlive every call.
  virtual void show_notification(const std::string& title, const std::string& body,
                                 std::atomic<bool>& closemessage) = 0;

  static std::unique_ptr<MessageWindows> Create();
};

}  // namespace quillane
