// The receiving half of a KCP connection: orders data segments and joins them into messages.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "engine/signalling/kcp_segment.h"

namespace plax {

// Holds at most one window of segments out of order, one of unread messages, and one message
// under assembly, whatever the peer sends.
class KcpReceiver {
 public:
  static constexpr uint32_t kWindowSegments = 128;

  void on_data(KcpSegment segment);
  std::optional<Bytes> take_message();
  std::vector<KcpSegment> take_acks();

  uint32_t next_expected_sn() const { return next_sn_; }
  uint16_t free_window() const;

 private:
  struct Message {
    Bytes data;
    uint32_t segments = 0;
  };

  void assemble();
  void append(const KcpSegment& segment);

  uint32_t next_sn_ = 0;
  std::map<uint32_t, KcpSegment> out_of_order_;
  // Kept outside the window, so that a message of more segments than the window can complete.
  Message partial_;
  uint8_t partial_fragments_left_ = 0;
  std::deque<Message> unread_;
  uint32_t unread_segments_ = 0;
  std::vector<KcpSegment> acks_;
};

}  // namespace plax
