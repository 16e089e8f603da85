// The interface of a module that cleans captured audio. All PCM is mono, at the module's rate.
#pragma once

#include <cstdint>
#include <span>

namespace plax_audio {

inline constexpr int kBuiltInProcessingRateHz = 32000;
inline constexpr int kPluginProcessingRateHz = 48000;

struct ProcessingSwitches {
  bool operator==(const ProcessingSwitches&) const = default;

  bool aec = true;   // echo cancellation
  bool ns = true;    // noise suppression and high-pass filter
  bool vad = true;   // voice detection
  bool agc = false;  // gain control
};

class IAudioProcessingBase {
 public:
  virtual ~IAudioProcessingBase() = default;

  // Makes sure that an instance exists and is set up with these switches.
  virtual bool Init(const ProcessingSwitches& switches) = 0;
  // Drops the instance and all that it has learnt.
  virtual void Reset() = 0;

  virtual int GetSampleRate() const = 0;
  virtual bool IsEnabled() const = 0;

  // Processes captured audio in place, in whole blocks of 10 ms. `voice` becomes false when it
  // holds no speech, and stays as it is on failure. `capture_time_ms` is on the wall clock.
  virtual bool ProcessStream(std::span<int16_t> pcm, bool& voice, int64_t capture_time_ms) = 0;

  // Tells the echo canceller what the speakers will play `delay_blocks` times 10 ms from now.
  virtual bool ProcessReverseStream(std::span<const int16_t> pcm, int delay_blocks) = 0;

  // Whether the plug-in writes PCM dump files.
  virtual void SetDumpEnabled(bool /*enabled*/) {}
};

}  // namespace plax_audio
