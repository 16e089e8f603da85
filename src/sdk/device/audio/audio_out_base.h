// A device that asks for sound and plays it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/pulse/stream_format.h"

namespace plax {

using pulse::SampleFormat;
using pulse::StreamFormat;

// All run on the player's thread and must not start or stop that player. Only `fill` is required.
struct AudioOutCallbacks {
  // Writes every byte of one block of 10 ms. False when it could only write silence.
  std::function<bool(std::span<uint8_t> block, const StreamFormat& format)> fill;
  // After each pass, with the number of blocks that should be decoded anew.
  std::function<void(int blocks)> played;
  // Playout and capture have drifted apart, further than the echo canceller can follow.
  std::function<void()> stall;
  // The thread has ended on an error. A player never restarts itself.
  std::function<void(int delay_ms)> restart;
};

// Thread-safe. Only Start, Stop and GetDevicePath ever wait.
class AudioOutBase {
 public:
  virtual ~AudioOutBase() = default;

  // Stops a running player first. An empty path is the default device.
  virtual bool Start(const std::string& path, AudioOutCallbacks callbacks) = 0;
  // False when the player's thread did not end in time.
  virtual bool Stop() = 0;
  // Stays true when the device fails, until it is stopped.
  virtual bool IsStarted() const = 0;
  virtual std::string GetDevicePath() const = 0;

  // Milliseconds from filling a block to hearing it.
  virtual int GetPlayDelay() const = 0;

  // Whether to watch for drift against the microphone, and how far that one has fallen behind.
  void SetPlayCheck(bool enabled, int64_t capture_lost_ms) {
    play_check_enabled_ = enabled;
    capture_lost_ms_ = capture_lost_ms;
  }
  void ResetPlayCheck() {
    capture_lost_ms_ = 0;
    render_lost_ms_ = 0;
  }

 protected:
  std::atomic<bool> play_check_enabled_ = true;
  std::atomic<int64_t> capture_lost_ms_ = 0;
  std::atomic<int64_t> render_lost_ms_ = 0;
};

}  // namespace plax
