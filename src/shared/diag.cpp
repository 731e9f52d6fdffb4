#include "shared/diag.h"

#include <cstdio>
#include <mutex>
#include <ostream>
#include <utility>

namespace quillane {
namespace {

std::mutex& diag_mutex() {
  static std::mutex m;
  return m;
}

std::ostream* diag_target = nullptr;

std::function<void(std::string_view)>& diag_sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

}  // namespace

void diag(std::string_view line) {
  std::lock_guard lock(diag_mutex());
  if (diag_target != nullptr) {
    *diag_target << line << '\n';
    return;
  }
  if (diag_sink()) {
    diag_sink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::ostream* set_diag_output(std::ostream* out) {
  std::lock_guard lock(diag_mutex());
  std::ostream* previous = diag_target;
  diag_target = out;
  return previous;
}

void set_diag_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(diag_mutex());
  diag_sink() = std::move(sink);
}

}  // namespace quillane
