#include "platform/idle.h"

#include <windows.h>
// After windows.h, which it needs.
#include <xinput.h>

namespace quillane::win32 {
namespace {

// The seam carries XInput's figures for code that cannot include its header.
static_assert(kTriggerThreshold == XINPUT_GAMEPAD_TRIGGER_THRESHOLD);
static_assert(kLeftThumbDeadZone == XINPUT_GAMEPAD_LEFT_THUMB_DEADZONE);
static_assert(kRightThumbDeadZone == XINPUT_GAMEPAD_RIGHT_THUMB_DEADZONE);

using GetStateFunction = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);

// XInput, loaded when the service starts rather than linked: a PC without it (a trimmed Windows, an old
// one) still runs, with no controllers. Only from the system folder, never from the working folder.
class XInputLibrary {
 public:
  XInputLibrary() {
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"}) {
      module_ = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (module_ == nullptr) continue;
      get_state_ = reinterpret_cast<GetStateFunction>(
          reinterpret_cast<void*>(GetProcAddress(module_, "XInputGetState")));
      if (get_state_ != nullptr) return;
      FreeLibrary(module_);
      module_ = nullptr;
    }
  }
  ~XInputLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  XInputLibrary(const XInputLibrary&) = delete;
  XInputLibrary& operator=(const XInputLibrary&) = delete;

  ControllerStates states() const {
    ControllerStates states;
    if (get_state_ == nullptr) return states;
    for (DWORD slot = 0; slot < kControllerSlots; ++slot) {
      XINPUT_STATE state{};
      // ERROR_DEVICE_NOT_CONNECTED for an empty slot.
      if (get_state_(slot, &state) != ERROR_SUCCESS) continue;
      const XINPUT_GAMEPAD& pad = state.Gamepad;
      states[slot] = GamepadState{state.dwPacketNumber, pad.wButtons, pad.bLeftTrigger, pad.bRightTrigger,
                                  pad.sThumbLX,         pad.sThumbLY, pad.sThumbRX,     pad.sThumbRY};
    }
    return states;
  }

 private:
  HMODULE module_ = nullptr;
  GetStateFunction get_state_ = nullptr;
};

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
  ControllerStates controller_states() override { return xinput_.states(); }

 private:
  XInputLibrary xinput_;
};

}  // namespace
}  // namespace quillane::win32

namespace quillane {

std::unique_ptr<Idle> Idle::Create() { return std::make_unique<win32::Win32Idle>(); }

}  // namespace quillane
