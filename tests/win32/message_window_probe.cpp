// Opens one message window for each (title, body) pair of its arguments, each on a thread of its own, as the
// service does, and ends when every window has closed. The message window tests find its windows from
// their own process.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_window.h"
#include "platform/win32/wide.h"

int wmain(int argc, wchar_t** argv) {
  auto windows = quillane::MessageWindows::Create();
  std::atomic<bool> closemessage{false};
  std::vector<std::thread> threads;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string title = quillane::win32::to_utf8(argv[i]);
    std::string body = quillane::win32::to_utf8(argv[i + 1]);
    threads.emplace_back([&, title, body] { windows->show_notification(title, body, closemessage); });
  }
  for (auto& t : threads) t.join();
  return 0;
}
