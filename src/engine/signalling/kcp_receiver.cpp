/*
 * Acknowledges data segments, parks them by number and joins them in order into messages. Both
 * on_data and take_message end in assemble, because either can let segments through: one by
 * filling a gap, the other by freeing window space.
 */
#include "engine/signalling/kcp_receiver.h"

#include <algorithm>
#include <utility>

namespace plax {
namespace {

// An acknowledgement that is left out only costs the peer a retransmission.
constexpr size_t kMaxQueuedAcks = 1024;

}  // namespace

void KcpReceiver::on_data(KcpSegment segment) {
  const uint32_t sn = segment.sn;
  // The signed difference survives wrapping: when 0xFFFFFFFF is expected, number 1 is 2 ahead. A
  // segment 128 or more ahead is dropped without an acknowledgement, so the peer has to repeat it.
  const auto ahead = static_cast<int32_t>(sn - next_sn_);
  if (ahead >= static_cast<int32_t>(kWindowSegments)) return;

  if (acks_.size() < kMaxQueuedAcks) {
    acks_.push_back(
        {.kind = KcpSegment::Kind::kAck, .timestamp_ms = segment.timestamp_ms, .sn = sn});
  }
  // An old segment has been acknowledged again above, as the first acknowledgement may have been
  // lost.
  if (ahead < 0) return;
  out_of_order_.try_emplace(sn, std::move(segment));
  assemble();
}

std::optional<Bytes> KcpReceiver::take_message() {
  if (unread_.empty()) return std::nullopt;
  Message message = std::move(unread_.front());
  unread_.pop_front();
  unread_segments_ -= message.segments;
  assemble();
  return std::move(message.data);
}

std::vector<KcpSegment> KcpReceiver::take_acks() {
  return std::exchange(acks_, {});
}

uint16_t KcpReceiver::free_window() const {
  // The unread count can pass the window: with 120 segments unread, a message of 20 still
  // completes and makes 140, which has to read as 0 free.
  return static_cast<uint16_t>(kWindowSegments - std::min(unread_segments_, kWindowSegments));
}

void KcpReceiver::assemble() {
  while (free_window() > 0) {
    const auto next = out_of_order_.extract(next_sn_);
    if (!next) return;
    ++next_sn_;
    append(next.mapped());
  }
}

void KcpReceiver::append(const KcpSegment& segment) {
  // A count that does not run down by one breaks the message; it could otherwise grow forever.
  if (segment.fragments_left + 1 != partial_fragments_left_) partial_ = {};

  partial_.data.insert(partial_.data.end(), segment.data.begin(), segment.data.end());
  ++partial_.segments;
  partial_fragments_left_ = segment.fragments_left;
  if (segment.fragments_left == 0) {
    unread_segments_ += partial_.segments;
    unread_.push_back(std::exchange(partial_, {}));
  }
}

}  // namespace plax
