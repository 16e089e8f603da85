// The sending half of a KCP connection: cuts messages into segments and repeats each until it is
// acknowledged. There is no congestion window; only the peer's receive window holds data back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "engine/signalling/kcp_segment.h"

namespace plax {

class KcpSender {
 public:
  static constexpr uint32_t kWindowSegments = 128;
  // A peer may make a message readable only once all of it fits its window, and answer a shut
  // window until then: a message that never fits would stall the conversation for good.
  static constexpr size_t kMaxMessageSegments = kWindowSegments - 1;
  static constexpr size_t kMaxMessageBytes = kMaxMessageSegments * KcpSegment::kMaxDataBytes;
  static constexpr int32_t kUpdateIntervalMs = 30;

  // False when the message is longer than kMaxMessageBytes, or when the peer has stopped taking
  // data and the queue is full.
  bool enqueue(ByteView message);

  // Whether the segment confirms only what was sent. One that does not is left over from the
  // conversation before a reconnect.
  bool is_plausible(const KcpSegment& received) const;

  // Takes the windows and acknowledgements out of the segments of one datagram.
  void on_datagram(const std::vector<KcpSegment>& received, uint32_t now_ms);

  // New data, retransmissions, and a window probe while the peer's window is shut.
  std::vector<KcpSegment> take_due(uint32_t now_ms);

 private:
  struct InFlight {
    KcpSegment segment;
    bool sent = false;
    int skips = 0;  // Datagrams since the last transmission that acknowledged later segments.
    int32_t timeout_ms = 0;
  };

  bool is_probe_due(uint32_t now_ms);
  void sample_rtt(int32_t rtt_ms);

  std::deque<KcpSegment> queue_;
  std::deque<InFlight> in_flight_;  // Ascending sn.
  uint32_t next_sn_ = 0;
  uint32_t peer_window_ = kWindowSegments;
  std::optional<uint32_t> window_shut_since_ms_;
  std::optional<int32_t> smoothed_rtt_ms_;
  int32_t rtt_deviation_ms_ = 0;
  int32_t timeout_ms_ = 200;
};

}  // namespace plax
