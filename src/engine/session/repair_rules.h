// The rules that shape our answers to the other members' NACKs: how answered audio is grouped,
// and how often video that can no longer be sent again turns into a key frame.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace plax {

// Audio is answered in groups. A group runs from its first number `f` over every following number
// up to `f + window`; each group is answered by copies of its last packet, whose redundant copies
// carry the others, once for each member of the group and once more for a group of one.
// `answered` are the sequence numbers that `packets` answer, in the same order. Nothing when the
// two do not match, in which case the packets go as they are.
std::optional<std::vector<Bytes>> group_audio_answers(std::span<const uint32_t> answered,
                                                      const std::vector<Bytes>& packets,
                                                      uint32_t window);

// When a NACK for an own stream last asked for a key frame. Belongs to the session thread.
class NackKeyFrameTimes {
 public:
  // Video that could not be sent again was asked for at `now_ms`. True when that calls for a key
  // frame: the first time for a stream only makes its record, as if its last key frame had been
  // long ago; after that, once more than the first round trip, and more than kMinIntervalMs, has
  // passed since the last one.
  bool due(uint32_t ssrc, int64_t now_ms, int32_t first_rtt_ms);
  void clear() { times_.clear(); }

  static constexpr int64_t kMinIntervalMs = 650;

 private:
  std::map<uint32_t, int64_t> times_;
};

}  // namespace plax
