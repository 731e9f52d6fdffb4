#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio.h"

namespace quillane::testing {

// Playback devices by name (the name is also the id), each with its volume, one of them the default; the
// levels set in order, and switches that make calls fail. It starts with "Speakers" as the default. An
// endpoint stays on the device it was opened on: once that device is unplugged every call on it fails as the
// system's do. A device watch sees every plug and unplug made after its last list. Counts the endpoints
// still open, so a test sees that each was released, and the lists read.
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

  AudioFailure open_devices(std::unique_ptr<AudioDevices>& devices) override {
    std::lock_guard lock(mutex_);
    if (fail_open) return "CoCreateInstance(MMDeviceEnumerator) failed: HRESULT 0x800401F0";
    devices = std::make_unique<Watch>(*this);
    return std::nullopt;
  }

  // Adds `device` with `level` (or gives it that level) and makes it the default, as a headset plugged in.
  void plug(const std::string& device, double level) {
    std::lock_guard lock(mutex_);
    if (levels_.count(device) == 0) order_.push_back(device);
    levels_[device] = level;
    default_ = device;
    ++generation_;
  }
  // Adds `device` with `level` and leaves the default where it is, as a second device Windows keeps aside.
  void plug_beside(const std::string& device, double level) {
    std::lock_guard lock(mutex_);
    if (levels_.count(device) == 0) order_.push_back(device);
    levels_[device] = level;
    ++generation_;
  }
  // Removes `device`; when it was the default, `next_default` becomes it (none: no playback device).
  void unplug(const std::string& device, std::optional<std::string> next_default = std::nullopt) {
    std::lock_guard lock(mutex_);
    levels_.erase(device);
    order_.erase(std::remove(order_.begin(), order_.end(), device), order_.end());
    if (default_ == device) default_ = next_default;
    ++generation_;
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
  void set_level_of(const std::string& device, double scalar) {
    std::lock_guard lock(mutex_);
    levels_.at(device) = scalar;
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
  // Endpoints opened, of the default device and by id.
  int opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  int open_endpoints() const {
    std::lock_guard lock(mutex_);
    return open_endpoints_;
  }
  // Device lists read through any watch.
  int lists() const {
    std::lock_guard lock(mutex_);
    return lists_;
  }
  // Makes every set on `device` fail (or succeed again).
  void refuse_sets_on(const std::string& device, bool refuse) {
    std::lock_guard lock(mutex_);
    if (refuse) {
      refusing_.insert(device);
    } else {
      refusing_.erase(device);
    }
  }

  bool fail_open = false;
  bool fail_list = false;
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
      if (audio_.fail_set || audio_.refusing_.count(device_) != 0)
        return "SetMasterVolumeLevelScalar failed: HRESULT 0x80004001";
      if (audio_.refuse_out_of_range && !(scalar >= 0.0 && scalar <= 1.0))
        return "SetMasterVolumeLevelScalar failed: HRESULT 0x80070057";
      audio_.levels_[device_] = scalar;
      audio_.levels_set_.push_back(scalar);
      return std::nullopt;
    }

   private:
    bool gone() const { return audio_.levels_.count(device_) == 0; }

    FakeAudio& audio_;
    const std::string device_;
  };

  class Watch final : public AudioDevices {
   public:
    explicit Watch(FakeAudio& audio) : audio_(audio) {}
    bool changed() override {
      std::lock_guard lock(audio_.mutex_);
      return seen_ != audio_.generation_;
    }
    AudioFailure list(std::vector<AudioDevice>& devices) override {
      std::lock_guard lock(audio_.mutex_);
      ++audio_.lists_;
      if (audio_.fail_list) return "IMMDeviceEnumerator::EnumAudioEndpoints failed: HRESULT 0x80004005";
      seen_ = audio_.generation_;
      devices.clear();
      for (const std::string& name : audio_.order_) devices.push_back(AudioDevice{name, name});
      return std::nullopt;
    }
    AudioFailure open(const std::string& id, std::unique_ptr<AudioEndpoint>& endpoint) override {
      std::lock_guard lock(audio_.mutex_);
      ++audio_.opens_;
      if (audio_.levels_.count(id) == 0) return "IMMDeviceEnumerator::GetDevice failed: HRESULT 0x80070490";
      endpoint = std::make_unique<Endpoint>(audio_, id);
      ++audio_.open_endpoints_;
      return std::nullopt;
    }

   private:
    FakeAudio& audio_;
    // The generation of the devices at the last list; none before the first.
    std::optional<int> seen_;
  };

  mutable std::mutex mutex_;
  std::map<std::string, double> levels_{{"Speakers", 1.0}};
  std::vector<std::string> order_{"Speakers"};
  std::optional<std::string> default_ = "Speakers";
  std::set<std::string> refusing_;
  int generation_ = 0;
  std::vector<double> levels_set_;
  int opens_ = 0;
  int open_endpoints_ = 0;
  int lists_ = 0;
};

}  // namespace quillane::testing
