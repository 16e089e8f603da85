#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "engine/qos/qos_state.h"
#include "engine/qos/stream_allocator.h"

namespace plax {

// Grades the upstream network by its loss and by how far the encoders are below their full rates.
// A worse grade counts at once, a better one only in the third check after the last change.
class UpstreamNetState {
 public:
  UpstreamNetState(QosState& state, const StreamAllocator& allocator)
      : state_(state), allocator_(allocator) {}

  // The new grade, when it changed.
  std::optional<NetGrade> check_upstream_net_state(UpstreamLossRates loss, uint64_t client_id);
  void on_video_sent_directly(int64_t now_ms) { last_direct_video_ms_ = now_ms; }

  NetGrade grade() const { return grade_; }
  // A stream that is published no more.
  void forget_stream(uint32_t ssrc) { video_rates_.erase(ssrc); }
  // The streams whose rates it keeps.
  std::set<uint32_t> streams_on_record() const;

 private:
  using RateHistory = std::deque<int64_t>;

  NetGrade upstream_level_by_loss(uint32_t loss_percent);
  NetGrade upstream_level_by_bandwidth();
  NetGrade grade_audio();
  bool video_has_stalled() const;

  QosState& state_;
  const StreamAllocator& allocator_;
  NetGrade grade_ = NetGrade::kMedium;
  int checks_since_change_ = 0;
  std::optional<int64_t> smoothed_loss_;
  std::map<uint32_t, RateHistory> video_rates_;
  RateHistory audio_rates_;
  int64_t last_direct_video_ms_ = 0;
};

}  // namespace plax
