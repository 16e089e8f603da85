// The rules that shape the NACK loop: what we ask each member for and how often, how answered
// audio is grouped, and how often video that can no longer be sent again turns into a key frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "engine/recovery/nack_packer.h"
#include "engine/session/member.h"

namespace plax {

// Spaces the NACK passes, however often their timer fires. Any thread: the session's state reset
// may start it over.
class NackPassClock {
 public:
  static constexpr int64_t kMinIntervalMs = 20;

  // True when a pass is due at `now_ms`, which then counts as the last pass. A clock that went
  // back runs no pass until it is past the last one again.
  bool start_pass(int64_t now_ms);
  void reset() { last_pass_ms_ = 0; }

 private:
  std::atomic<int64_t> last_pass_ms_ = 0;
};

// What one pass asks of a member: what the transmissions of the video stream that we receive of
// it, `video_ssrc`, and of its audio, `audio_ssrc`, show missing now. A stream we no longer
// receive is not asked for, whatever its transmission still lists. Requests with nothing missing
// are kept: the packer leaves them out.
std::vector<NackRequest> nack_requests(const Member& member, std::optional<uint32_t> video_ssrc,
                                       std::optional<uint32_t> audio_ssrc);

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
  // frame: at once for a stream's first, since the responder raises this only once for each
  // packet and the picture stays broken until a key frame comes; after that, once more than the
  // first round trip, and more than kMinIntervalMs, has passed since the last one.
  bool due(uint32_t ssrc, int64_t now_ms, int32_t first_rtt_ms);
  void clear() { times_.clear(); }

  static constexpr int64_t kMinIntervalMs = 650;

 private:
  std::map<uint32_t, int64_t> times_;
};

}  // namespace plax
