#include "service/threads.h"

#include <exception>
#include <thread>
#include <utility>

#include "shared/diag.h"

namespace quillane {

std::function<void()> guarded_thread_body(const std::string& name, std::function<void()> body) {
  return [name, body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      diag("The " + name + " thread stops: " + e.what());
    }
  };
}

void start_detached_thread(const std::string& name, std::function<void()> body) {
  std::thread(guarded_thread_body(name, std::move(body))).detach();
}

}  // namespace quillane
