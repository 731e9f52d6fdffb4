#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillane {

// What a failed audio call says, naming the call and its result code (for example
// "SetMasterVolumeLevelScalar failed: HRESULT 0x80004001"), for the caller's one diagnostic line. No value on
// success. The audio calls report nothing themselves.
using AudioFailure = std::optional<std::string>;

// The master volume of one playback endpoint, as the level scalar that the system's volume slider shows as
// 0 to 100. An endpoint belongs to the thread that opened it: every call, and its destruction, happens there.
class AudioEndpoint {
 public:
  virtual ~AudioEndpoint() = default;

  // 0.0 to 1.0 into `scalar`.
  [[nodiscard]] virtual AudioFailure master_volume(double& scalar) = 0;
  // Sets the scalar (no event context); the system refuses a value outside 0.0 to 1.0.
  [[nodiscard]] virtual AudioFailure set_master_volume(double scalar) = 0;
};

// One active playback device.
struct AudioDevice {
  std::string id;    // the system's id of the device, the same across plugging it in and out and restarts
  std::string name;  // as the Sound settings show it ("Headphones (USB Audio)"), for diagnostic lines
  bool operator==(const AudioDevice&) const = default;
};

// The PC's active playback devices: speakers, a headset, a monitor's sound over HDMI. Windows lets each
// program play on a device of its own (Settings > Sound > Volume mixer), so any of them may be the one a
// customer hears. Belongs to the thread that opened it, as its endpoints do.
class AudioDevices {
 public:
  virtual ~AudioDevices() = default;

  // Whether a playback device came, went, or was enabled or disabled since the last list(); true before
  // the first. The system says so as it happens, so asking costs nothing.
  [[nodiscard]] virtual bool changed() = 0;
  // The active playback devices now, in the system's order, into `devices`; none is no failure.
  [[nodiscard]] virtual AudioFailure list(std::vector<AudioDevice>& devices) = 0;
  // The volume of the device with `id` into `endpoint`; fails when the device has gone.
  [[nodiscard]] virtual AudioFailure open(const std::string& id,
                                          std::unique_ptr<AudioEndpoint>& endpoint) = 0;
};

// Access to the PC's playback endpoints. Safe to call from any thread.
class Audio {
 public:
  virtual ~Audio() = default;

  // Prepares the calling thread for audio calls (COM, single-threaded apartment) and resolves the default
  // playback endpoint's volume into `endpoint`. On failure `endpoint` stays empty and the thread is left as
  // it was. Destroying the endpoint releases everything it holds and undoes the thread's preparation.
  [[nodiscard]] virtual AudioFailure open_default_endpoint(std::unique_ptr<AudioEndpoint>& endpoint) = 0;
  // Prepares the calling thread as above and starts watching the playback devices, into `devices`. On
  // failure `devices` stays empty and the thread is left as it was.
  [[nodiscard]] virtual AudioFailure open_devices(std::unique_ptr<AudioDevices>& devices) = 0;

  static std::unique_ptr<Audio> Create();
};

}  // namespace quillane
