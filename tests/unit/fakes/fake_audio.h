#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace quillane::testing {

// One playback endpoint's volume that every opened endpoint reads and writes, the levels set in order, and a
// switch per call that makes it fail. Counts the endpoints still open, so a test sees that each was released.
class FakeAudio final : public Audio {
 public:
  AudioFailure open_default_endpoint(std::unique_ptr<AudioEndpoint>& endpoint) override {
    std::lock_guard lock(mutex_);
    ++opens_;
    if (fail_open) return "GetDefaultAudioEndpoint failed: HRESULT 0x80070490";
    endpoint = std::make_unique<Endpoint>(*this);
    ++open_endpoints_;
    return std::nullopt;
  }

  void set_level(double scalar) {
    std::lock_guard lock(mutex_);
    level_ = scalar;
  }
  double level() const {
    std::lock_guard lock(mutex_);
    return level_;
  }
  // Every successful set, in order.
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
  class Endpoint final : public AudioEndpoint {
   public:
    explicit Endpoint(FakeAudio& audio) : audio_(audio) {}
    ~Endpoint() override {
      std::lock_guard lock(audio_.mutex_);
      --audio_.open_endpoints_;
    }
    AudioFailure master_volume(double& scalar) override {
      std::lock_guard lock(audio_.mutex_);
      if (audio_.fail_get) return "GetMasterVolumeLevelScalar failed: HRESULT 0x88890004";
      scalar = audio_.level_;
      return std::nullopt;
    }
    AudioFailure set_master_volume(double scalar) override {
      std::lock_guard lock(audio_.mutex_);
      if (audio_.fail_set) return "SetMasterVolumeLevelScalar failed: HRESULT 0x80004001";
      if (audio_.refuse_out_of_range && !(scalar >= 0.0 && scalar <= 1.0))
        return "SetMasterVolumeLevelScalar failed: HRESULT 0x80070057";
      audio_.level_ = scalar;
      audio_.levels_set_.push_back(scalar);
      return std::nullopt;
    }

   private:
    FakeAudio& audio_;
  };

  mutable std::mutex mutex_;
  double level_ = 1.0;
  std::vector<double> levels_set_;
  int opens_ = 0;
  int open_endpoints_ = 0;
};

}  // namespace quillane::testing
