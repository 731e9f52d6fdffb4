#pragma once

#include <functional>
#include <string>

namespace quillane {

// Starts `body` on a thread of its own; `name` is the body's function name. Every thread of the service is
// started through one of these, so unit tests can take the bodies and drive them by hand.
using ThreadStarter = std::function<void(const std::string& name, std::function<void()> body)>;

// The production starter: a detached std::thread running guarded_thread_body. Nobody joins: the service's
// threads run until the process is ended from outside or restarts itself.
void start_detached_thread(const std::string& name, std::function<void()> body);
// `body` as a thread's body: an exception leaving it would end the whole service through std::terminate
// without a word, so the thread ends instead, with one diagnostic line naming it.
[[nodiscard]] std::function<void()> guarded_thread_body(const std::string& name, std::function<void()> body);

}  // namespace quillane
