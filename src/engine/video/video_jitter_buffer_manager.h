#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/video/video_jitter_buffer.h"

namespace plax {

// A session's video jitter buffers, one for each member whose video is subscribed. Thread-safe, and
// its lock is never held while a buffer runs. An operation on a member without a buffer is logged
// and does nothing.
class PlaxVideoJitterBufferManager {
 public:
  using Buffer = std::shared_ptr<PlaxVideoJitterBuffer2>;

  explicit PlaxVideoJitterBufferManager(Clock clock = now_us) : clock_(std::move(clock)) {}

  // For buffers made from now on. The first valid value (1, 2 or 4) is final.
  void set_os_type(uint32_t os_type);
  uint32_t os_type() const {
    const std::lock_guard lock(mutex_);
    return os_type_;
  }

  // Replaces the member's buffer, and returns the new one for further set-up.
  Buffer add_jitterbuffer(const VideoJitterConfig& config, VideoJitterCallbacks callbacks);
  void remove(uint64_t uid);
  void clear();
  // For the operations of a single buffer. Null, and logged, when the member has none.
  Buffer find(uint64_t uid) const;
  bool empty() const {
    const std::lock_guard lock(mutex_);
    return buffers_.empty();
  }
  // The earliest work of any buffer for `pull_frames`, paced when any buffer's is; nothing when
  // none has any.
  std::optional<PlaxVideoJitterBuffer2::Work> next_work() const;

  void input_packet(ReceivedVideoFrame frame);
  // Runs for every fragment, so a member without a buffer is skipped without a log.
  void note_key_fragment(uint64_t uid, uint64_t frame_id);
  void reset_buffer(uint64_t uid);
  void set_arq_jitter_delay(uint64_t uid, int64_t delay_ms);

  // Ticks every buffer, by ascending uid. To be called every 10 ms.
  void pull_frames();
  void enable_av_sync(bool enabled);
  // Hands the round-trip time to every buffer.
  void set_arq_delay(int64_t rtt_ms);

 private:
  std::vector<Buffer> all() const;

  const Clock clock_;
  mutable std::mutex mutex_;
  uint32_t os_type_ = 0;
  std::map<uint64_t, Buffer> buffers_;
};

}  // namespace plax
