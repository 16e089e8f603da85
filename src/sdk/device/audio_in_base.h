// A device that delivers sound: a microphone, the loopback of a speaker or a capture card.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "sdk/device/device_info.h"

namespace plax {

// Runs on the device's thread and must not start or stop that device. `pcm` is interleaved, and
// valid during the call only.
using AudioDataCallback =
    std::function<void(std::span<const int16_t> pcm, int rate_hz, int channels)>;

// Thread-safe. The capture and playout threads ask for the state and the lost time, so those calls
// must never wait for a start or a stop.
class AudioInBase {
 public:
  static constexpr unsigned kMaxVolume = 255;

  virtual ~AudioInBase() = default;

  // Stops a running capture first. An empty path is the default device.
  virtual bool Start(const std::string& path, AudioDataCallback callback) = 0;
  // False when the device's thread did not end in time.
  virtual bool Stop() = 0;
  // Stays true when the device fails, until it is stopped.
  virtual bool IsStarted() const = 0;
  virtual std::string GetDevicePath() const = 0;

  // The device's own input level, 0 to 255, where it has one.
  virtual bool SetVolume(unsigned /*level*/) { return false; }
  virtual std::optional<unsigned> GetVolume() const { return std::nullopt; }

  // Milliseconds by which the delivered audio has fallen behind the clock.
  virtual int64_t GetLostTime() const { return 0; }
  virtual void ResetLostTime() {}
};

// Capture cards as microphones. The video side owns the cards and supplies this; either function
// may be empty.
struct CaptureCardAudio {
  // Called on any thread.
  std::function<DeviceList()> list;
  // The card's audio input, not yet started; null for a path that is no card.
  std::function<std::shared_ptr<AudioInBase>(const std::string& path)> find;
};

}  // namespace plax
