#include "shared/volume_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <variant>

#include "shared/diag.h"
#include "shared/failure.h"
#include "shared/integer_conversion.h"

namespace quillane {
namespace {

constexpr std::int64_t kMsPerHour = 3'600'000;

// "12 AM" is hour 0, "1 AM" to "11 AM" hours 1 to 11, "12 PM" hour 12, "1 PM" to "11 PM" hours 13 to 23. The
// number may have a leading zero; the AM or PM may be in lower case.
std::optional<int> parse_hour(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 2 || text.size() != digits + 3 || text[digits] != ' ') return std::nullopt;
  int number = 0;
  for (std::size_t i = 0; i < digits; ++i) number = number * 10 + (text[i] - '0');
  if (number < 1 || number > 12) return std::nullopt;
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  char half = upper(text[digits + 1]);
  if ((half != 'A' && half != 'P') || upper(text[digits + 2]) != 'M') return std::nullopt;
  return number % 12 + (half == 'P' ? 12 : 0);
}

std::string format_number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// `maxvolume` as a percentage: a number as it is, digit text converted.
double percent_of(const SettingValue& value) {
  if (const auto* fraction = std::get_if<double>(&value)) return *fraction;
  std::optional<std::int64_t> whole = to_integer(value);
  if (!whole) throw Failure("the volume maximum " + dump_line(to_json(value)) + " is not a number");
  return static_cast<double>(*whole);
}

}  // namespace

bool is_time_between(const std::string& schedule, const LocalTime& now) {
  static constexpr std::string_view kSeparator = " - ";
  std::size_t split = schedule.find(kSeparator);
  if (split == std::string::npos) throw Failure("the volume schedule \"" + schedule + "\" has no \" - \"");
  std::string start_text = schedule.substr(0, split);
  std::string end_text = schedule.substr(split + kSeparator.size());
  // Only the first two pieces count, as when the text is split at every " - ".
  if (std::size_t more = end_text.find(kSeparator); more != std::string::npos) end_text.resize(more);
  std::optional<int> start_hour = parse_hour(start_text);
  std::optional<int> end_hour = parse_hour(end_text);
  if (!start_hour || !end_hour)
    throw Failure("the volume schedule \"" + schedule + "\" has an hour that is not one from 12 AM to 11 PM");
  if (start_text == end_text) return true;

  std::int64_t start = *start_hour * kMsPerHour;
  std::int64_t end = *end_hour * kMsPerHour;
  std::int64_t t =
      ((static_cast<std::int64_t>(now.hour) * 60 + now.minute) * 60 + now.second) * 1000 + now.millisecond;
  if (start <= end) return start <= t && t <= end;
  return t >= start || t <= end;
}

bool is_time_between(const GlobalVars& gv, const Clock& clock) {
  return is_time_between(gv.volumeschedule.get(), clock.local_time());
}

AudioFailure functionvolume_pass(GlobalVars& gv, const Clock& clock, AudioEndpoint& endpoint) {
  double limit = percent_of(gv.maxvolume.get()) / 100.0;
  double current = 0.0;
  if (AudioFailure failure = endpoint.master_volume(current)) return failure;
  // The endpoint keeps its level as a float: a level set to 0.33 reads back as 0.3300000131, which is the
  // limit itself, not above it, and must not be corrected again every second.
  if (static_cast<float>(current) > static_cast<float>(limit) && is_time_between(gv, clock)) {
    return endpoint.set_master_volume(limit);
  }
  return std::nullopt;
}

bool CeilingHolder::read_devices(Audio& audio) {
  AudioFailure failure;
  if (!watch_) failure = audio.open_devices(watch_);
  std::vector<AudioDevice> now;
  if (!failure && watch_->changed()) {
    failure = watch_->list(now);
    if (!failure) {
      std::vector<Device> kept;
      kept.reserve(now.size());
      for (AudioDevice& device : now) {
        auto known = std::find_if(devices_.begin(), devices_.end(),
                                  [&](const Device& d) { return d.device.id == device.id; });
        if (known != devices_.end()) {
          kept.push_back(std::move(*known));
        } else {
          kept.push_back(Device{std::move(device), nullptr, true});
        }
      }
      // What is left in devices_ went away; its endpoints go here.
      devices_ = std::move(kept);
    }
  }
  if (failure) {
    // Started over at the next pass, from a fresh watch.
    devices_.clear();
    watch_.reset();
    if (listed_) {
      diag("The volume ceiling is not held: " + *failure +
           "; the limiter tries the playback devices again every second");
    }
    listed_ = false;
    return false;
  }
  if (!listed_) diag("The volume ceiling holds again on the playback devices");
  listed_ = true;
  return true;
}

void CeilingHolder::hold(Device& device, GlobalVars& gv, const Clock& clock) {
  AudioFailure failure;
  if (!device.endpoint) failure = watch_->open(device.device.id, device.endpoint);
  if (!failure) failure = functionvolume_pass(gv, clock, *device.endpoint);
  const std::string name = dump_line(Json(device.device.name));
  if (failure) {
    // Opened again at the next pass, in case the device was reset under it.
    device.endpoint.reset();
    if (device.held) {
      diag("The volume ceiling is not held: " + name + ": " + *failure +
           "; the limiter tries that device again every second");
    }
  } else if (!device.held) {
    diag("The volume ceiling holds again on " + name);
  }
  device.held = !failure;
}

void CeilingHolder::pass(GlobalVars& gv, const Platform& pf) {
  if (!read_devices(pf.audio)) return;
  for (Device& device : devices_) hold(device, gv, pf.clock);
}

void functionvolume(GlobalVars& gv, const Platform& pf) {
  try {
    CeilingHolder ceiling;
    for (;;) {
      ceiling.pass(gv, pf);
      pf.clock.sleep(kVolumeLimiterPause);
    }
  } catch (const Failure& f) {
    // The endpoints, and with them the thread's COM, are released as the holder goes.
    diag(std::string("The volume limiter stops: ") + f.what());
  }
}

void setvolume(Audio& audio, double percentage) {
  std::unique_ptr<AudioEndpoint> endpoint;
  AudioFailure failure = audio.open_default_endpoint(endpoint);
  if (!failure) failure = endpoint->set_master_volume(percentage / 100.0);
  if (failure) diag("The volume could not be set to " + format_number(percentage) + " %: " + *failure);
}

void set_system_volume(GlobalVars& gv, Audio& audio, double percentage) {
  // Stored as the ceiling, a value below 0 would make the limiter's next correction fail and end it, and one
  // above 100 would lift the ceiling: neither may come from a remote command.
  if (!std::isfinite(percentage) || percentage < 0.0 || percentage > 100.0) {
    diag("The volume and its maximum stay as they are: " + format_number(percentage) +
         " is not a percentage from 0 to 100");
    return;
  }
  setvolume(audio, percentage);
  gv.maxvolume.set(SettingValue{percentage});
}

}  // namespace quillane
