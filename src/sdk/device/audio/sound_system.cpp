#include "sdk/device/audio/sound_system.h"

#include <cstdlib>
#include <string_view>

#include "platform/alsa/devices.h"
#include "platform/pulse/endpoint.h"
#include "sdk/device/audio/drivers/audio_capture.h"
#include "sdk/device/audio/drivers/audio_in_capture.h"
#include "sdk/device/audio/drivers/audio_out_play.h"
#include "sdk/device/audio/drivers/wave_renderer.h"

namespace plax {
namespace {

class PulseSoundSystem final : public SoundSystem {
 public:
  bool ListInputs(DeviceList& devices) override {
    return List(pulse::Direction::kCapture, devices);
  }
  bool ListOutputs(DeviceList& devices) override {
    return List(pulse::Direction::kPlayback, devices);
  }
  std::unique_ptr<AudioInBase> MakeMicrophone() override {
    return std::make_unique<AudioInCapture>();
  }
  std::unique_ptr<AudioOutBase> MakePlayer(AudioObjectType type) override {
    return std::make_unique<AudioOutPlay>(type);
  }
  const char* name() const override { return "pulse"; }

 private:
  static bool List(pulse::Direction direction, DeviceList& devices) {
    const auto endpoints = pulse::list_endpoints(direction);
    if (!endpoints) return false;
    for (const pulse::EndpointInfo& info : *endpoints)
      devices.push_back({info.id, info.description});
    return true;
  }
};

class AlsaSoundSystem final : public SoundSystem {
 public:
  bool ListInputs(DeviceList& devices) override { return List(alsa::Direction::kCapture, devices); }
  bool ListOutputs(DeviceList& devices) override {
    return List(alsa::Direction::kPlayback, devices);
  }
  std::unique_ptr<AudioInBase> MakeMicrophone() override {
    return std::make_unique<AudioCapture>();
  }
  std::unique_ptr<AudioOutBase> MakePlayer(AudioObjectType type) override {
    return std::make_unique<WaveRenderer>(type);
  }
  const char* name() const override { return "alsa"; }

 private:
  static bool List(alsa::Direction direction, DeviceList& devices) {
    const std::vector<alsa::Device> found = alsa::list_devices(direction);
    for (const alsa::Device& device : found) devices.push_back({device.id, device.description});
    return !found.empty();
  }
};

}  // namespace

std::shared_ptr<SoundSystem> DetectSoundSystem() {
  const char* const setting = std::getenv("PLAX_AUDIO_DRIVER");
  const std::string_view forced = setting ? setting : "";
  if (forced == "pulse" || (forced != "alsa" && pulse::server_reachable())) {
    return std::make_shared<PulseSoundSystem>();
  }
  return std::make_shared<AlsaSoundSystem>();
}

}  // namespace plax
