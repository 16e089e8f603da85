#include "engine/qos/qos_notices.h"

namespace plax {

void QosNotices::set_frame_jump(bool enable, uint32_t interval, uint32_t ssrc) {
  if (!callbacks_.frame_jump) return;
  const std::pair request{enable, interval};
  const auto [last, first] = requested_jumps_.try_emplace(ssrc, request);
  if (!first && std::exchange(last->second, request) == request) return;

  // Several threads make these requests, and none is repeated. If an older one overtook a newer,
  // the encoder could be left skipping for good.
  pending_.push_back([=, this, number = ++jumps_posted_] {
    std::lock_guard lock(jump_mutex_);
    if (number < newest_jump_delivered_[ssrc]) return;
    newest_jump_delivered_[ssrc] = number;
    callbacks_.frame_jump(enable, interval, ssrc_to_stream_index(ssrc));
  });
}

}  // namespace plax
