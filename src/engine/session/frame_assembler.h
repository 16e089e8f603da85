// Puts the fragments of a member's video frames back together, for one kind of frame (regular or
// key). Frames may complete in any order; each leaves as soon as it is whole. Not thread-safe: the
// check-packet worker owns it.
//
// What a peer can make it hold is bounded: the newest frames by number, each no larger than the
// largest picture a call sends, and all of them together a few such frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "engine/qos/video_qos_model.h"

namespace plax {

// One fragment, as the FEC decoder passed it on. Its protection group is first..last, in the
// sender's transport sequence numbers.
struct VideoFragment {
  uint32_t frame_num = 0;
  uint16_t index = 0;
  uint16_t total = 0;
  ByteView data;
  uint32_t group_first = 0;
  uint32_t group_last = 0;
  bool retransmitted = false;
};

struct AssembledFrame {
  uint32_t frame_num = 0;
  Bytes bytes;
  bool retransmitted = false;  // At least one fragment was.
  int64_t created_ms = 0;      // When its first fragment came.
  uint32_t group_last = 0;     // The last sequence number of its fragments' groups.
};

class FrameAssembler {
 public:
  // An incomplete frame that hears nothing for longer than this is given up.
  static constexpr int64_t kFrameTimeoutMs = 10'000;
  // Open frames, the newest by number: over a second of video at 60 frames a second, while a
  // frame that waits longer than 650 ms is no longer sent again.
  static constexpr size_t kMaxOpenFrames = 64;
  // A frame is never larger than the raw 4:2:0 pixels of the largest picture a call sends.
  static constexpr size_t kMaxFrameBytes = size_t{kFullHdPixels} * 3 / 2;
  // Senders cut a frame into packets of 300 bytes at least, all but the last; a fragment counts as
  // at least this many bytes, so that tiny ones cannot hold more than a frame's worth of entries.
  static constexpr size_t kSmallestFragmentBytes = 300;
  static constexpr size_t kMaxFragmentsPerFrame =
      (kMaxFrameBytes + kSmallestFragmentBytes - 1) / kSmallestFragmentBytes;
  // All open frames together: two of the largest, where an honest call holds a key frame and a
  // few lost ones of a few kilobytes.
  static constexpr size_t kMaxOpenBytes = 2 * kMaxFrameBytes;

  enum class Added { kFiled, kNewFrame, kRejected };
  // Rejects a fragment whose index is out of range, or whose total is not the frame's: such
  // fragments cannot belong together. A fragment given twice replaces the first. Also rejects one
  // whose total no frame reaches, one that would take its frame past kMaxFrameBytes (the frame is
  // given up), and one of a new frame older than all of a full window. A new frame beyond the
  // window, or beyond kMaxOpenBytes, gives up the oldest.
  Added add(const VideoFragment& fragment, int64_t now_ms);

  // The whole frames, lowest number first.
  std::vector<AssembledFrame> take_complete();
  // Just the lowest one that is whole.
  std::optional<AssembledFrame> take_first_complete();
  // Gives up the frames that have waited too long, and returns how many, with those given up for
  // newer ones since the last call. Looks at the frames only when one may be too old.
  size_t drop_stale(int64_t now_ms);
  // Forgets the frames numbered below `frame_num`, and returns the last group number among them.
  std::optional<uint32_t> drop_below(uint32_t frame_num);
  void clear();

  size_t size() const { return frames_.size(); }
  bool empty() const { return frames_.empty(); }
  bool has_below(uint32_t frame_num) const;
  // The bytes held, each fragment counted as at least kSmallestFragmentBytes.
  size_t held_bytes() const { return held_bytes_; }

 private:
  struct Pending {
    bool complete() const;
    AssembledFrame assemble(uint32_t frame_num) const;

    uint16_t total = 0;
    std::map<uint16_t, Bytes> fragments;
    size_t held_bytes = 0;
    int64_t created_ms = 0;
    int64_t updated_ms = 0;
    uint32_t group_first = 0;
    uint32_t group_last = 0;
    bool retransmitted = false;
  };
  using Frames = std::map<uint32_t, Pending>;

  Frames::iterator erase(Frames::iterator frame);
  AssembledFrame take(Frames::iterator frame);

  Frames frames_;
  std::set<uint32_t> complete_;  // Of `frames_`.
  size_t held_bytes_ = 0;
  size_t given_up_ = 0;  // For newer frames, since the last `drop_stale`.
  // No frame is stale before this.
  int64_t stale_from_ms_ = std::numeric_limits<int64_t>::max();
};

}  // namespace plax
