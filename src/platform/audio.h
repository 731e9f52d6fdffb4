#pragma once

#include <memory>
#include <optional>
#include <string>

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
  // Whether this endpoint's device is still the system's default playback device, into `is_default`. A
  // headset plugged in becomes the default while the speakers stay valid: their calls go on succeeding, so
  // only this question shows that the volume a user hears has moved to another device. Fails when there is
  // no default playback device at all.
  [[nodiscard]] virtual AudioFailure still_default(bool& is_default) = 0;
};

// Access to the default playback endpoint (the speakers). Safe to call from any thread.
class Audio {
 public:
  virtual ~Audio() = default;

  // Prepares the calling thread for audio calls (COM, single-threaded apartment) and resolves the default
  // playback endpoint's volume into `endpoint`. On failure `endpoint` stays empty and the thread is left as
  // it was. Destroying the endpoint releases everything it holds and undoes the thread's preparation. The
  // endpoint stays on the device resolved here; still_default() tells when the default has moved on.
  [[nodiscard]] virtual AudioFailure open_default_endpoint(std::unique_ptr<AudioEndpoint>& endpoint) = 0;

  static std::unique_ptr<Audio> Create();
};

}  // namespace quillane
