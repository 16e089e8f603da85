// What the audio device manager, the work manager and the drivers have in common.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "media/dsp/audio_processing_base.h"
#include "media/dsp/pcm.h"

namespace plax {

// Devices move audio in blocks of this length.
inline constexpr int kAudioBlockMs = 10;

// Names a device in the log.
enum class AudioObjectType { kMicrophone = 0, kCallPlayer = 1, kEarBackPlayer = 2, kLoopback = 3 };

// The ids of a mixer's sources. Those below 256 are single bits, for the mute mask.
namespace audio_source {
inline constexpr int kMicrophone = 1;
inline constexpr int kLoopback = 2;
inline constexpr int kCustom = 4;  // Pushed by the application.
inline constexpr int kHook = 8;
inline constexpr int kEffects = 16;
inline constexpr int kFirstAccompaniment = 256;
inline constexpr int kRemoteMembers = 2;  // In the call player's mixer only.
}  // namespace audio_source

// Takes a local source's audio, on that source's thread. `pcm` is interleaved.
using LocalAudioSink = std::function<void(int source, int rate_hz, int channels, PcmView pcm)>;

struct AudioOutParam {
  std::string path;
  bool headphone = false;  // It makes no echo, so none is cancelled.
};

// The settings that the device threads read for every block. Any thread may change them.
struct AudioControls {
  static constexpr uint8_t kFullVolume = 255;

  std::atomic<uint8_t> input_volume = kFullVolume;
  std::atomic<uint8_t> output_volume = kFullVolume;
  std::atomic<bool> auto_input_volume = false;  // In place of `input_volume`.
  std::atomic<bool> howling_suppression = false;
  std::atomic<bool> microphone_muted = false;  // Set by the call manager.
  std::atomic<bool> play_muted = false;        // The call then keeps its audio from the player.
  std::atomic<plax_audio::ProcessingSwitches> processing;
};

inline void apply_volume(Pcm& pcm, uint8_t volume) {
  if (volume == AudioControls::kFullVolume) return;
  ScalePcm(pcm, static_cast<float>(volume) / AudioControls::kFullVolume);
}

}  // namespace plax
