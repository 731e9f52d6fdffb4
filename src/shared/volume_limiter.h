#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "shared/globalvars.h"

namespace quillane {

// The volume ceiling: `maxvolume` percent of the full master volume scalar of every playback endpoint, held
// during the hours of `volumeschedule` ("8 AM - 5 PM"; equal ends mean all day).

inline constexpr double kVolumeLimiterPause = 1.0;

// Whether `now` lies within `schedule`: from the first instant of the start hour up to and including the
// instant hh:00:00.000 at which the end hour begins; a window whose start comes after its end runs past
// midnight. Throws Failure, naming the schedule, when it has no " - " or an end is not an hour from "12 AM"
// to "11 PM".
[[nodiscard]] bool is_time_between(const std::string& schedule, const LocalTime& now);
// The same for `volumeschedule` at the clock's local time now.
[[nodiscard]] bool is_time_between(const GlobalVars& gv, const Clock& clock);

// One pass of the limiter on `endpoint`, without its pause: when the endpoint's volume is above `maxvolume`
// (read whole, now) and the schedule holds, sets the volume to the maximum. The schedule is tested only then.
// Returns what a failed volume call said (the device may be gone); throws Failure when the schedule or the
// maximum is malformed.
[[nodiscard]] AudioFailure functionvolume_pass(GlobalVars& gv, const Clock& clock, AudioEndpoint& endpoint);
// The ceiling on every active playback device, one pass at a time: a program may play on a device of its own
// (a game on the headset, music on the speakers), so the default device alone is not enough. The device list
// is read when it changes (and when the watch on it was just opened), not at every pass; each device's
// endpoint is kept from pass to pass. A device whose calls fail is one line when its ceiling stops holding
// and one when it holds again; a device list that cannot be had is one line for all of them. A device that
// goes away is dropped without a line. Used by the limiter's thread alone, which owns the devices.
class CeilingHolder {
 public:
  // One pass: reads the list if it changed, then functionvolume_pass on each device. Throws Failure when the
  // schedule or the maximum is malformed.
  void pass(GlobalVars& gv, const Platform& pf);

 private:
  struct Device {
    AudioDevice device;
    std::unique_ptr<AudioEndpoint> endpoint;
    bool held = true;
  };

  // false (reported once) when the device list cannot be had.
  [[nodiscard]] bool read_devices(Audio& audio);
  void hold(Device& device, GlobalVars& gv, const Clock& clock);

  // Declared before the devices, so that their endpoints are released before the watch they came from.
  std::unique_ptr<AudioDevices> watch_;
  std::vector<Device> devices_;
  bool listed_ = true;  // the list could be read at the last try
};

// The limiter thread's body: a CeilingHolder pass every second for the life of the process. Headsets come
// and go all day, and a PC may start with no playback device: an audio failure is one diagnostic line when
// the ceiling stops holding and one when it holds again, never a line per pass, and the limiter goes on.
// Only a malformed schedule or maximum ends it (one line, the endpoints and the thread's COM released); it is
// not started again in this process.
void functionvolume(GlobalVars& gv, const Platform& pf);

// Sets the master volume to `percentage` / 100 through an endpoint of its own, opened and released on the
// calling thread. A failure is reported in one diagnostic line and goes no further.
void setvolume(Audio& audio, double percentage);

// The remote "set volume" command: the volume and the ceiling become `percentage` (0 to 100, fractions
// allowed). The ceiling changes even when the system refused the volume; the settings file is not written,
// so the next start of the service takes the ceiling from the settings again. A percentage outside 0 to 100,
// or not a finite number, is refused with one diagnostic line: volume and ceiling stay as they are. Safe on
// any thread; the connection thread calls it as
//   set_system_volume(ctx.gv, ctx.pf.audio, volumevalue * 100);
void set_system_volume(GlobalVars& gv, Audio& audio, double percentage);

}  // namespace quillane
