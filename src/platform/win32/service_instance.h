#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "platform/win32/handle.h"

namespace quillane::win32 {

// The single service of the current user (GetUserNameW) and the way to ask it to end; the objects' names are
// in platform/service_instance.h. Safe to call from any thread.

// True when a service of this user runs: its mutex exists (an OpenMutexW refused with ERROR_ACCESS_DENIED,
// as for an elevated copy, counts as running).
[[nodiscard]] bool service_running();
// Sets this user's stop event; true when a running service had it open (the event existed).
bool request_service_stop();
// Asks the running service to end and waits up to `wait` for its mutex to go; true when none runs at the end.
[[nodiscard]] bool stop_service(std::chrono::milliseconds wait);

// How long a copy that the service started as its own restart waits for the old copy to end.
inline constexpr std::chrono::milliseconds kRestartHandoverWait{8000};

// The running service's hold on its user's mutex and stop event, for the life of the process.
class ServiceInstance {
 public:
  // Takes this user's service mutex and opens the stop event. A copy started by the service's own restart
  // (the old copy still ends as the new one starts) waits up to kRestartHandoverWait for the mutex; any other
  // copy gives up at once. No value, after one diagnostic line, when another copy runs or the objects cannot
  // be had. Call once, on the thread that lives as long as the process (the mutex belongs to that thread).
  [[nodiscard]] static std::optional<ServiceInstance> claim();

  // Starts a thread that waits for the stop event; when it is set, `on_stop` runs (it releases what the
  // service holds on the PC), then the process ends at once with exit code 0, as a restart ends it.
  void end_on_stop_request(std::function<void()> on_stop) const;

 private:
  ServiceInstance(UniqueHandle mutex, UniqueHandle stop_event)
      : mutex_(std::move(mutex)), stop_event_(std::move(stop_event)) {}

  UniqueHandle mutex_;
  UniqueHandle stop_event_;
};

}  // namespace quillane::win32
