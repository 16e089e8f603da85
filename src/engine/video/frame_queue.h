#pragma once

#include <deque>
#include <optional>

#include "engine/video/key_frame_requester.h"
#include "engine/video/video_frame.h"
#include "engine/video/video_jitter_stats.h"

namespace plax {

// Orders the frames of one stream and lets out only what a decoder can use: the next frame of the
// current group of pictures, or a key frame. Otherwise it asks for a key frame. Not thread-safe.
class FrameQueue {
 public:
  // It counts into `stats`. Both references must outlive it.
  FrameQueue(uint64_t uid, size_t capacity, KeyFrameRequester& requester,
             VideoJitterStatInfo& stats)
      : uid_(uid), capacity_(capacity), requester_(requester), stats_(stats) {}

  void set_capacity(size_t frames) { capacity_ = frames; }

  void insert(UnpackedVideoFrame frame);
  // `request_on_gap` is false where retransmission is expected to fill gaps.
  std::optional<UnpackedVideoFrame> read_frame(int64_t now_ms, bool request_on_gap);

  // A fragment of key frame `frame_id` has come; the frame itself comes once it is whole.
  void note_key_fragment(uint64_t frame_id, int64_t now_ms);

  // Nothing until decoding has started.
  std::optional<uint64_t> newest_frame_id() const;

 private:
  using Frames = std::deque<UnpackedVideoFrame>;

  struct Position {
    uint64_t frame_id;
    uint8_t gop_index;
  };

  struct ArrivingKeyFrame {
    uint64_t frame_id;
    int64_t last_fragment_ms;
  };

  struct FailedReads {
    int64_t count = 0;
    int64_t first_ms = 0;
    int64_t last_ms = 0;
  };

  bool is_next(const UnpackedVideoFrame& frame) const;
  bool is_newer(uint64_t frame_id) const;
  bool key_frame_arriving(int64_t now_ms) const;
  void count_arrival(const UnpackedVideoFrame& frame);
  void make_room(int64_t now_ms);
  void erase(Frames::iterator first, Frames::iterator last);

  std::optional<UnpackedVideoFrame> take_candidate(int64_t now_ms);
  void discard_before(Frames::iterator candidate);
  void accept(const UnpackedVideoFrame& frame, int64_t now_ms);
  void note_failed_read(int64_t now_ms, bool request_on_gap);
  void request_key_frame(KeyFrameRequester::Reason reason, int64_t now_ms);

  uint64_t uid_;
  size_t capacity_;
  KeyFrameRequester& requester_;
  VideoJitterStatInfo& stats_;

  Frames frames_;  // by ascending id
  std::optional<Position> last_output_;
  std::optional<int64_t> last_arrival_ms_;
  std::optional<int64_t> silent_since_ms_;
  std::optional<ArrivingKeyFrame> arriving_key_;  // the newest key frame still being put together
  FailedReads failed_reads_;
};

}  // namespace plax
