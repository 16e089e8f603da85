// One family of audio drivers with its device lists, so that the lists and the drivers agree.
#pragma once

#include <memory>

#include "sdk/device/audio/audio_out_base.h"
#include "sdk/device/audio/audio_types.h"
#include "sdk/device/audio_in_base.h"
#include "sdk/device/device_info.h"

namespace plax {

// Thread-safe.
class SoundSystem {
 public:
  virtual ~SoundSystem() = default;

  // Both append, in an order that is the same from call to call. False when nothing can be listed.
  virtual bool ListInputs(DeviceList& devices) = 0;
  virtual bool ListOutputs(DeviceList& devices) = 0;

  virtual std::unique_ptr<AudioInBase> MakeMicrophone() = 0;
  virtual std::unique_ptr<AudioOutBase> MakePlayer(AudioObjectType type) = 0;

  virtual const char* name() const = 0;
};

// PulseAudio where a server answers, else ALSA. The environment variable PLAX_AUDIO_DRIVER, set to
// "pulse" or "alsa", forces the choice.
std::shared_ptr<SoundSystem> DetectSoundSystem();

}  // namespace plax
