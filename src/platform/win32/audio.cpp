#include "platform/audio.h"

#include <windows.h>
// The COM headers follow windows.h.
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <propidl.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/wide.h"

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

std::string device_id(IMMDevice& device, AudioFailure& failure) {
  wchar_t* raw = nullptr;
  HRESULT hr = device.GetId(&raw);
  std::unique_ptr<wchar_t, CoTaskMemDeleter> owned(raw);
  if (FAILED(hr)) {
    failure = failed("IMMDevice::GetId", hr);
    return {};
  }
  return to_utf8(owned.get());
}

// PKEY_Device_FriendlyName, declared here so that no GUID needs defining in this file.
constexpr PROPERTYKEY kFriendlyName{
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// The name the Sound settings show; the id when the device keeps none.
std::string device_name(IMMDevice& device, const std::string& id) {
  ComPtr<IPropertyStore> store;
  if (FAILED(device.OpenPropertyStore(STGM_READ, store.GetAddressOf()))) return id;
  PROPVARIANT value;
  PropVariantInit(&value);
  std::string name = id;
  if (SUCCEEDED(store->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR && value.pwszVal != nullptr)
    name = to_utf8(value.pwszVal);
  PropVariantClear(&value);
  return name;
}

AudioFailure create_enumerator(ComPtr<IMMDeviceEnumerator>& enumerator) {
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                IID_PPV_ARGS(enumerator.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) return failed("CoCreateInstance(MMDeviceEnumerator)", hr);
  return std::nullopt;
}

class CoreAudioEndpoint final : public AudioEndpoint {
 public:
  // The default playback device: the one Windows plays on unless a program chose another.
  AudioFailure open_default() {
    if (!com_.usable()) return failed("CoInitializeEx", com_.result());
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (AudioFailure failure = create_enumerator(enumerator)) return failure;
    ComPtr<IMMDevice> device;
    HRESULT hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.GetAddressOf());
    if (FAILED(hr)) return failed("GetDefaultAudioEndpoint", hr);
    return activate(*device.Get());
  }

  // The device with `id`, through the enumerator of the thread's device watch.
  AudioFailure open_device(IMMDeviceEnumerator& enumerator, const std::string& id) {
    if (!com_.usable()) return failed("CoInitializeEx", com_.result());
    ComPtr<IMMDevice> device;
    HRESULT hr = enumerator.GetDevice(to_wide(id).c_str(), device.GetAddressOf());
    if (FAILED(hr)) return failed("IMMDeviceEnumerator::GetDevice", hr);
    return activate(*device.Get());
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

 private:
  AudioFailure activate(IMMDevice& device) {
    HRESULT hr = device.Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                                 reinterpret_cast<void**>(volume_.GetAddressOf()));
    if (FAILED(hr)) return failed("IMMDevice::Activate(IAudioEndpointVolume)", hr);
    return std::nullopt;
  }

  // Declared first, so it is undone last: the interface below is released while COM still runs.
  ComApartment com_;
  ComPtr<IAudioEndpointVolume> volume_;
};

// Told by the audio service, on a thread of its own, whenever a device comes, goes, or is enabled or
// disabled. It only raises a flag: the limiter's thread reads the list itself at its next pass.
class DeviceWatch final : public IMMNotificationClient {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return mark(); }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return mark(); }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return mark(); }
  // A new default plays on a device that is in the list already.
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

  [[nodiscard]] bool pending() const { return changed_.load(); }
  void clear() { changed_ = false; }

 private:
  HRESULT mark() {
    changed_ = true;
    return S_OK;
  }

  std::atomic<ULONG> references_{1};
  std::atomic<bool> changed_{true};
};

class CoreAudioDevices final : public AudioDevices {
 public:
  AudioFailure open() {
    if (!com_.usable()) return failed("CoInitializeEx", com_.result());
    if (AudioFailure failure = create_enumerator(enumerator_)) return failure;
    watch_.Attach(new DeviceWatch);
    HRESULT hr = enumerator_->RegisterEndpointNotificationCallback(watch_.Get());
    if (FAILED(hr)) return failed("IMMDeviceEnumerator::RegisterEndpointNotificationCallback", hr);
    registered_ = true;
    return std::nullopt;
  }

  ~CoreAudioDevices() override {
    // The audio service holds the watch until it is taken back; after this no call of it comes.
    if (registered_) enumerator_->UnregisterEndpointNotificationCallback(watch_.Get());
  }

  bool changed() override { return watch_->pending(); }

  AudioFailure list(std::vector<AudioDevice>& devices) override {
    // Cleared first: a device that comes while the list is read raises the flag again.
    watch_->clear();
    ComPtr<IMMDeviceCollection> collection;
    HRESULT hr = enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.GetAddressOf());
    if (FAILED(hr)) return failed("IMMDeviceEnumerator::EnumAudioEndpoints", hr);
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) return failed("IMMDeviceCollection::GetCount", hr);
    devices.clear();
    for (UINT i = 0; i < count; ++i) {
      ComPtr<IMMDevice> device;
      hr = collection->Item(i, device.GetAddressOf());
      if (FAILED(hr)) return failed("IMMDeviceCollection::Item", hr);
      AudioFailure failure;
      std::string id = device_id(*device.Get(), failure);
      if (failure) return failure;
      std::string name = device_name(*device.Get(), id);
      devices.push_back(AudioDevice{std::move(id), std::move(name)});
    }
    return std::nullopt;
  }

  AudioFailure open(const std::string& id, std::unique_ptr<AudioEndpoint>& endpoint) override {
    auto opened = std::make_unique<CoreAudioEndpoint>();
    if (AudioFailure failure = opened->open_device(*enumerator_.Get(), id)) return failure;
    endpoint = std::move(opened);
    return std::nullopt;
  }

 private:
  // Declared first, so it is undone last.
  ComApartment com_;
  ComPtr<IMMDeviceEnumerator> enumerator_;
  ComPtr<DeviceWatch> watch_;
  bool registered_ = false;
};

class CoreAudio final : public Audio {
 public:
  AudioFailure open_default_endpoint(std::unique_ptr<AudioEndpoint>& endpoint) override {
    auto opened = std::make_unique<CoreAudioEndpoint>();
    // On failure `opened` goes here, releasing what it got and COM with it.
    if (AudioFailure failure = opened->open_default()) return failure;
    endpoint = std::move(opened);
    return std::nullopt;
  }

  AudioFailure open_devices(std::unique_ptr<AudioDevices>& devices) override {
    auto opened = std::make_unique<CoreAudioDevices>();
    if (AudioFailure failure = opened->open()) return failure;
    devices = std::move(opened);
    return std::nullopt;
  }
};

}  // namespace
}  // namespace quillane::win32

namespace quillane {

std::unique_ptr<Audio> Audio::Create() { return std::make_unique<win32::CoreAudio>(); }

}  // namespace quillane
