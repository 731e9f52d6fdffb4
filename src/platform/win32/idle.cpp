#include "platform/idle.h"

#include <windows.h>

namespace quillane::win32 {
namespace {

class Win32Idle final : public Idle {
 public:
  std::optional<std::uint32_t> last_input_tick() override {
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    if (!GetLastInputInfo(&info)) return std::nullopt;
    return info.dwTime;
  }
  // GetTickCount, not GetTickCount64: the last-input tick is on the 32-bit counter, so both wrap together.
  std::uint32_t tick_count() override { return GetTickCount(); }
};

}  // namespace
}  // namespace quillane::win32

namespace quillane {

std::unique_ptr<Idle> Idle::Create() { return std::make_unique<win32::Win32Idle>(); }

}  // namespace quillane
