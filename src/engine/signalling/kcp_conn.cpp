/*
 * Feeds arriving segments to the two halves of the conversation and gathers what both owe the peer
 * into datagrams. Input shows each accepted segment to the sender, for its window and
 * acknowledgements, and passes data segments on to the receiver; Update drains both.
 */
#include "engine/signalling/kcp_conn.h"

#include <algorithm>
#include <utility>

namespace plax {

bool CKcpConn::Input(ByteView datagram, int64_t now_ms) {
  auto segments = parse_kcp_datagram(datagram);
  const auto is_plausible = [this](const KcpSegment& s) { return sender_.is_plausible(s); };
  if (!segments || !std::all_of(segments->begin(), segments->end(), is_plausible)) return false;

  // The sender has to read the segments before the loop moves the data ones away.
  sender_.on_datagram(*segments, static_cast<uint32_t>(now_ms));
  for (KcpSegment& segment : *segments) {
    if (segment.kind == KcpSegment::Kind::kWindowProbe) window_answer_due_ = true;
    if (segment.kind == KcpSegment::Kind::kData) receiver_.on_data(std::move(segment));
  }
  return true;
}

std::optional<Bytes> CKcpConn::Receive() {
  const bool was_shut = receiver_.free_window() == 0;
  std::optional<Bytes> message = receiver_.take_message();
  // The peer may be holding data back because of a window of 0, so the reopening is announced at
  // the next Update without waiting for a probe.
  if (was_shut && receiver_.free_window() > 0) window_answer_due_ = true;
  return message;
}

std::vector<Bytes> CKcpConn::Update(int64_t now_ms) {
  const auto timestamp_ms = static_cast<uint32_t>(now_ms);
  std::vector<Bytes> datagrams;
  // The window and the next expected number are filled in at this point, so a retransmitted
  // segment carries current values too.
  const auto emit = [&](KcpSegment segment) {
    segment.free_window = receiver_.free_window();
    segment.next_expected_sn = receiver_.next_expected_sn();
    append_kcp_segment(segment, datagrams);
  };

  for (KcpSegment& ack : receiver_.take_acks()) emit(std::move(ack));
  if (std::exchange(window_answer_due_, false)) {
    emit({.kind = KcpSegment::Kind::kWindowAnswer, .timestamp_ms = timestamp_ms});
  }
  for (KcpSegment& segment : sender_.take_due(timestamp_ms)) emit(std::move(segment));
  return datagrams;
}

}  // namespace plax
