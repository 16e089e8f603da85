// A player through ALSA, mono at the processing rate. It runs on the clock, not on the device: it
// keeps a queue of blocks a measured depth ahead, and asks for a restart when the two drift apart.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "sdk/device/audio/audio_out_base.h"
#include "sdk/device/audio/audio_types.h"
#include "sdk/device/audio/drivers/device_thread.h"

namespace plax {

// The arithmetic of that queue. Not thread-safe.
class FeedSchedule {
 public:
  static constexpr int kPrefillBlocks = 10;
  static constexpr int kMaxQueuedBlocks = 31;

  // The prefill was written at `start_ms`.
  explicit FeedSchedule(int64_t start_ms) : start_ms_(start_ms) {}

  void OnWritten() { written_ms_ += kAudioBlockMs; }
  // The depth is the time that the first block took to be played, and the prefill on top.
  void OnFirstPlayed(int64_t now_ms);
  std::optional<int64_t> target_depth() const { return target_depth_; }

  // The blocks to write now, which may be negative; nothing when the queue is beyond repair.
  // `strict` also gives up on a queue that has run dry, for the sake of the echo canceller.
  std::optional<int64_t> BlocksDue(int64_t now_ms, int queued_blocks, bool strict) const;

 private:
  const int64_t start_ms_;
  int64_t written_ms_ = (kPrefillBlocks - 1) * kAudioBlockMs;  // Where the last block begins.
  std::optional<int64_t> target_depth_;
};

class WaveRenderer final : public AudioOutBase {
 public:
  explicit WaveRenderer(AudioObjectType type);

  // A path that names no device plays on the default one.
  bool Start(const std::string& path, AudioOutCallbacks callbacks) override;
  bool Stop() override;
  // Only once the device has played its first block.
  bool IsStarted() const override { return started_; }
  // As it was given to Start.
  std::string GetDevicePath() const override;
  int GetPlayDelay() const override { return play_delay_ms_; }

 private:
  // The state of one thread.
  struct Run;

  bool StopLocked();
  void Feed(DeviceSignals& signals, Run& run);
  // False when the player needs a restart.
  bool FeedBlocks(DeviceSignals& signals, Run& run);

  const std::string log_prefix_;
  std::atomic<bool> started_ = false;
  std::atomic<int> play_delay_ms_ = 0;

  mutable std::mutex control_mutex_;
  std::string path_;
  DeviceThread thread_;
};

}  // namespace plax
