#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio.h"

namespace quillane::testing {

// Playback devices by name, each with its volume, one of them the default; the levels set in order, and a
// switch per call that makes it fail. It starts with "Speakers" as the default. An endpoint stays on the
// device it was opened on: once that device is unplugged every call on it fails as the system's do. Counts
// the endpoints still open, so a test sees that each was released.
class FakeAudio final : public Audio {
 public:
  AudioFailure open_default_endpoint(std::unique_ptr<AudioEndpoint>& endpoint) override {
    std::lock_guard lock(mutex_);
    ++opens_;
    if (fail_open || !default_) return kNoDevice;
    endpoint = std::make_unique<Endpoint>(*this, *default_);
    ++open_endpoints_;
    return std::nullopt;
  }

  // Adds `device` with `level` (or gives it that level) and makes it the default, as a headset plugged in.
  void plug(const std::string& device, double level) {
    std::lock_guard lock(mutex_);
    levels_[device] = level;
    default_ = device;
  }
  // Removes `device`; when it was the default, `next_default` becomes it (none: no playback device).
  void unplug(const std::string& device, std::optional<std::string> next_default = std::nullopt) {
    std::lock_guard lock(mutex_);
    levels_.erase(device);
    if (default_ == device) default_ = next_default;
  }
  void set_default(const std::string& device) {
    std::lock_guard lock(mutex_);
    default_ = device;
  }

  // The default device's volume.
  void set_level(double scalar) {
    std::lock_guard lock(mutex_);
    levels_[*default_] = scalar;
  }
  double level() const { return level_of(default_name()); }
  double level_of(const std::string& device) const {
    std::lock_guard lock(mutex_);
    return levels_.at(device);
  }
  // Every successful set, in order, on whichever device.
  std::vector<double> levels_set() const {
    std::lock_guard lock(mutex_);
    return levels_set_;
  }
  int opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  int open_endpoints() const {
    std::lock_guard lock(mutex_);
    return open_endpoints_;
  }

  bool fail_open = false;
  bool fail_get = false;
  bool fail_set = false;
  // Like the system: a scalar outside 0.0 to 1.0 is refused.
  bool refuse_out_of_range = true;

 private:
  static constexpr const char* kNoDevice = "GetDefaultAudioEndpoint failed: HRESULT 0x80070490";

  std::string default_name() const {
    std::lock_guard lock(mutex_);
    return default_.value_or("");
  }

  class Endpoint final : public AudioEndpoint {
   public:
    Endpoint(FakeAudio& audio, std::string device) : audio_(audio), device_(std::move(device)) {}
    ~Endpoint() override {
      std::lock_guard lock(audio_.mutex_);
      --audio_.open_endpoints_;
    }
    AudioFailure master_volume(double& scalar) override {
      std::lock_guard lock(audio_.mutex_);
      if (audio_.fail_get || gone()) return "GetMasterVolumeLevelScalar failed: HRESULT 0x88890004";
      scalar = audio_.levels_.at(device_);
      return std::nullopt;
    }
    AudioFailure set_master_volume(double scalar) override {
      std::lock_guard lock(audio_.mutex_);
      if (gone()) return "SetMasterVolumeLevelScalar failed: HRESULT 0x88890004";
      if (audio_.fail_set) return "SetMasterVolumeLevelScalar failed: HRESULT 0x80004001";
      if (audio_.refuse_out_of_range && !(scalar >= 0.0 && scalar <= 1.0))
        return "SetMasterVolumeLevelScalar failed: HRESULT 0x80070057";
      audio_.levels_[device_] = scalar;
      audio_.levels_set_.push_back(scalar);
      return std::nullopt;
    }
    AudioFailure still_default(bool& is_default) override {
      std::lock_guard lock(audio_.mutex_);
      if (!audio_.default_) return kNoDevice;
      is_default = *audio_.default_ == device_;
      return std::nullopt;
    }

   private:
    bool gone() const { return audio_.levels_.count(device_) == 0; }

    FakeAudio& audio_;
    const std::string device_;
  };

  mutable std::mutex mutex_;
  std::map<std::string, double> levels_{{"Speakers", 1.0}};
  std::optional<std::string> default_ = "Speakers";
  std::vector<double> levels_set_;
  int opens_ = 0;
  int open_endpoints_ = 0;
};

}  // namespace quillane::testing
