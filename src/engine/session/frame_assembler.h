// Puts the fragments of a member's video frames back together, for one kind of frame (regular or
// key). Frames may complete in any order; each leaves as soon as it is whole. Not thread-safe: the
// check-packet worker owns it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/bytes.h"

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

  enum class Added { kFiled, kNewFrame, kRejected };
  // Rejects a fragment whose index is out of range, or whose total is not the frame's: such
  // fragments cannot belong together. A fragment given twice replaces the first.
  Added add(const VideoFragment& fragment, int64_t now_ms);

  // The whole frames, lowest number first.
  std::vector<AssembledFrame> take_complete();
  // Just the lowest one that is whole.
  std::optional<AssembledFrame> take_first_complete();
  // Gives up the frames that have waited too long, and returns how many.
  size_t drop_stale(int64_t now_ms);
  // Forgets the frames numbered below `frame_num`, and returns the last group number among them.
  std::optional<uint32_t> drop_below(uint32_t frame_num);
  void clear() { frames_.clear(); }

  size_t size() const { return frames_.size(); }
  bool empty() const { return frames_.empty(); }
  bool has_below(uint32_t frame_num) const;

 private:
  struct Pending {
    bool complete() const;
    AssembledFrame assemble(uint32_t frame_num) const;

    uint16_t total = 0;
    std::map<uint16_t, Bytes> fragments;
    int64_t created_ms = 0;
    int64_t updated_ms = 0;
    uint32_t group_first = 0;
    uint32_t group_last = 0;
    bool retransmitted = false;
  };

  std::map<uint32_t, Pending> frames_;
};

}  // namespace plax
