/*
 * Cuts messages into segments, numbers them as they enter the window and repeats them until the
 * peer confirms them. A segment waits in queue_ until take_due moves it to in_flight_, and
 * on_datagram removes it from there. Acknowledgements also give the round-trip samples that set
 * the timeout and count the skips that trigger an early resend. The caller should test segments
 * with is_plausible before on_datagram, which trusts their numbers.
 */
#include "engine/signalling/kcp_sender.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace plax {
namespace {

constexpr size_t kMaxQueuedSegments = 4096;
constexpr int kFastResendSkips = 2;
constexpr int32_t kMaxTimeoutMs = 60'000;
constexpr int32_t kWindowProbeIntervalMs = 1000;

// Sequence numbers and times wrap, so they are compared by their signed distance.
int32_t distance(uint32_t from, uint32_t to) {
  return static_cast<int32_t>(to - from);
}

}  // namespace

bool KcpSender::enqueue(ByteView message) {
  constexpr size_t kStep = KcpSegment::kMaxDataBytes;
  // An empty message still takes one segment, and 1377 bytes take two. The limits are checked
  // before anything is queued, so a message goes in whole or not at all.
  const size_t count = std::max<size_t>(1, (message.size() + kStep - 1) / kStep);
  if (count > kMaxMessageSegments || queue_.size() + count > kMaxQueuedSegments) return false;

  // The count runs down to 0 at the last piece: three pieces carry 2, 1 and 0.
  for (size_t left = count; left-- > 0;) {
    const ByteView piece = message.first(std::min(kStep, message.size()));
    queue_.push_back({.fragments_left = static_cast<uint8_t>(left), .data = to_bytes(piece)});
    message = message.subspan(piece.size());
  }
  return true;
}

bool KcpSender::is_plausible(const KcpSegment& received) const {
  // The next expected number may equal next_sn_, when everything sent has arrived, but an
  // acknowledgement must name a number below it.
  if (distance(next_sn_, received.next_expected_sn) > 0) return false;
  return received.kind != KcpSegment::Kind::kAck || distance(next_sn_, received.sn) < 0;
}

void KcpSender::on_datagram(const std::vector<KcpSegment>& received, uint32_t now_ms) {
  const KcpSegment* highest_ack = nullptr;
  for (const KcpSegment& segment : received) {
    const bool is_ack = segment.kind == KcpSegment::Kind::kAck;
    peer_window_ = segment.free_window;
    std::erase_if(in_flight_, [&](const InFlight& entry) {
      // The first test drops everything below the peer's next expected number, the second a single
      // segment that arrived ahead of a gap.
      return distance(segment.next_expected_sn, entry.segment.sn) < 0 ||
             (is_ack && entry.segment.sn == segment.sn);
    });
    if (!is_ack) continue;
    sample_rtt(distance(segment.timestamp_ms, now_ms));
    if (!highest_ack || distance(highest_ack->sn, segment.sn) > 0) highest_ack = &segment;
  }
  if (!highest_ack) return;

  for (InFlight& entry : in_flight_) {
    // Entries ascend by number, so none after this one can lie below the highest acknowledgement.
    if (distance(highest_ack->sn, entry.segment.sn) > 0) break;
    // What left before the latest transmission says nothing about the fate of that transmission.
    if (distance(entry.segment.timestamp_ms, highest_ack->timestamp_ms) >= 0) ++entry.skips;
  }
}

std::vector<KcpSegment> KcpSender::take_due(uint32_t now_ms) {
  const uint32_t oldest_sn = in_flight_.empty() ? next_sn_ : in_flight_.front().segment.sn;
  // The window is measured from the oldest unconfirmed number, not by how many segments are in
  // flight. If 5 is still unconfirmed, 132 is the last number admitted, even when all between them
  // are confirmed.
  while (!queue_.empty() && next_sn_ - oldest_sn < std::min(kWindowSegments, peer_window_)) {
    in_flight_.push_back({.segment = std::move(queue_.front()), .timeout_ms = timeout_ms_});
    in_flight_.back().segment.sn = next_sn_++;
    queue_.pop_front();
  }

  std::vector<KcpSegment> due;
  if (is_probe_due(now_ms)) {
    due.push_back({.kind = KcpSegment::Kind::kWindowProbe, .timestamp_ms = now_ms});
  }
  for (InFlight& entry : in_flight_) {
    const bool timed_out =
        entry.sent && distance(entry.segment.timestamp_ms, now_ms) >= entry.timeout_ms;
    if (entry.sent && !timed_out && entry.skips < kFastResendSkips) continue;

    // Each timeout adds half the current estimate: with an estimate of 200 ms the waits are 200,
    // 300, 400. An early resend after two skips leaves the wait as it is.
    if (timed_out) entry.timeout_ms = std::min(entry.timeout_ms + timeout_ms_ / 2, kMaxTimeoutMs);
    entry.sent = true;
    entry.skips = 0;
    // This is both the start of the next timeout and the value that the acknowledgement echoes for
    // the round-trip sample.
    entry.segment.timestamp_ms = now_ms;
    due.push_back(entry.segment);
  }
  return due;
}

bool KcpSender::is_probe_due(uint32_t now_ms) {
  if (peer_window_ > 0) {
    window_shut_since_ms_.reset();
    return false;
  }
  // The first call that finds the window shut just starts the clock, so a probe goes out after a
  // full second and then once a second at most.
  if (!window_shut_since_ms_) window_shut_since_ms_ = now_ms;
  if (distance(*window_shut_since_ms_, now_ms) < kWindowProbeIntervalMs) return false;
  window_shut_since_ms_ = now_ms;
  return true;
}

void KcpSender::sample_rtt(int32_t rtt_ms) {
  // The sample rests on a timestamp echoed by the peer, so impossible values are ignored.
  if (rtt_ms < 0 || rtt_ms > kMaxTimeoutMs) return;
  if (smoothed_rtt_ms_) {
    // The deviation is updated first because it needs the old average. A first sample of 100 gives
    // a deviation of 50 and a timeout of 300; a second of 100 gives 37 and 248.
    rtt_deviation_ms_ = (3 * rtt_deviation_ms_ + std::abs(rtt_ms - *smoothed_rtt_ms_)) / 4;
    smoothed_rtt_ms_ = (7 * *smoothed_rtt_ms_ + rtt_ms) / 8;
  } else {
    rtt_deviation_ms_ = rtt_ms / 2;
    smoothed_rtt_ms_ = rtt_ms;
  }
  timeout_ms_ = std::min(*smoothed_rtt_ms_ + std::max(kUpdateIntervalMs, 4 * rtt_deviation_ms_),
                         kMaxTimeoutMs);
}

}  // namespace plax
