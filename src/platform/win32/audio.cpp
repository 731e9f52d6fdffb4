#include "platform/audio.h"

#include <windows.h>
// The COM headers follow windows.h.
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace quillane::win32 {
namespace {

using Microsoft::WRL::ComPtr;

std::string failed(const char* call, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(call) + " failed: HRESULT " + code;
}

// COM on the calling thread for the life of the object. A thread already in a multithreaded apartment can
// make the same calls, but that initialisation is not ours to undo.
class ComApartment {
 public:
  ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  [[nodiscard]] bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  [[nodiscard]] HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

struct CoTaskMemDeleter {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

// The default playback device's id, which stays the same for a device across plugging and restarts, into
// `id`.
AudioFailure default_device_id(IMMDeviceEnumerator& enumerator, ComPtr<IMMDevice>& device, std::wstring& id) {
  HRESULT hr = enumerator.GetDefaultAudioEndpoint(eRender, eConsole, device.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return failed("GetDefaultAudioEndpoint", hr);
  wchar_t* raw = nullptr;
  hr = device->GetId(&raw);
  std::unique_ptr<wchar_t, CoTaskMemDeleter> owned(raw);
  if (FAILED(hr)) return failed("IMMDevice::GetId", hr);
  id = owned.get();
  return std::nullopt;
}

class CoreAudioEndpoint final : public AudioEndpoint {
 public:
  AudioFailure open() {
    if (!com_.usable()) return failed("CoInitializeEx", com_.result());
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                  IID_PPV_ARGS(enumerator_.GetAddressOf()));
    if (FAILED(hr)) return failed("CoCreateInstance(MMDeviceEnumerator)", hr);
    if (AudioFailure failure = default_device_id(*enumerator_.Get(), device_, device_id_)) return failure;
    hr = device_->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                           reinterpret_cast<void**>(volume_.GetAddressOf()));
    if (FAILED(hr)) return failed("IMMDevice::Activate(IAudioEndpointVolume)", hr);
    return std::nullopt;
  }

  AudioFailure master_volume(double& scalar) override {
    float level = 0.0f;
    HRESULT hr = volume_->GetMasterVolumeLevelScalar(&level);
    if (FAILED(hr)) return failed("GetMasterVolumeLevelScalar", hr);
    scalar = level;
    return std::nullopt;
  }

  AudioFailure set_master_volume(double scalar) override {
    HRESULT hr = volume_->SetMasterVolumeLevelScalar(static_cast<float>(scalar), nullptr);
    if (FAILED(hr)) return failed("SetMasterVolumeLevelScalar", hr);
    return std::nullopt;
  }

  AudioFailure still_default(bool& is_default) override {
    ComPtr<IMMDevice> current;
    std::wstring id;
    if (AudioFailure failure = default_device_id(*enumerator_.Get(), current, id)) return failure;
    is_default = id == device_id_;
    return std::nullopt;
  }

 private:
  // Declared first, so it is undone last: every interface below is released while COM still runs.
  ComApartment com_;
  ComPtr<IMMDeviceEnumerator> enumerator_;
  ComPtr<IMMDevice> device_;
  ComPtr<IAudioEndpointVolume> volume_;
  std::wstring device_id_;
};

class CoreAudio final : public Audio {
 public:
  AudioFailure open_default_endpoint(std::unique_ptr<AudioEndpoint>& endpoint) override {
    auto opened = std::make_unique<CoreAudioEndpoint>();
    // On failure `opened` goes here, releasing what it got and COM with it.
    if (AudioFailure failure = opened->open()) return failure;
    endpoint = std::move(opened);
    return std::nullopt;
  }
};

}  // namespace
}  // namespace quillane::win32

namespace quillane {

std::unique_ptr<Audio> Audio::Create() { return std::make_unique<win32::CoreAudio>(); }

}  // namespace quillane
