// The bodies that carry media, and the feedback on it.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "base/bytes.h"
#include "engine/protocol/wire.h"

namespace plax {

// The body of the media commands, Command::kRtx and Command::kAppData. A payload that is cut short
// reads as empty, and handlers drop an empty one.
struct TurnData : PPN::Marshallable {
  TurnData() = default;
  explicit TurnData(Bytes payload) : data(std::move(payload)) {}

  void marshal(PPN::Pack& pack) const override { pack.push_varstr(data); }
  void unmarshal(PPN::Unpack& unpack) override { data = to_bytes(unpack.pop_varbytes()); }

  Bytes data;
};

// In front of each fragment of a video frame: u32 frame number, then index and total as one byte
// each, or from 255 fragments on as the escape FF FF and two bytes each.
struct VIDEO_PACKET_HEADER : PPN::Marshallable {
  void marshal(PPN::Pack& pack) const override;
  void unmarshal(PPN::Unpack& unpack) override;

  uint32_t frame_num = 0;
  uint16_t index = 0;  // From 0.
  uint16_t total = 0;  // Fragments of the frame.
};

// Command::kRcvDeltaFeedback, and the live server's feedback: arrival times by each kind of
// media's own sequence numbers.
struct UdpRcvDeltaFB : wire::Message<UdpRcvDeltaFB> {
  std::array<uint16_t, 4> lengths{};  // Of the four reports that make up `payload`.
  uint8_t feedback_seq = 0;
  uint32_t base_time = 0;  // 24 bits, in units of 64 ms.
  Bytes payload;

  static void layout(auto& m, auto& io) {
    for (auto& length : m.lengths) io(length);
    io(wire::word<uint32_t>(wire::bits<8>(m.feedback_seq), wire::bits<24>(m.base_time)), m.payload);
  }
};

// Command::kTransportWideFeedback: arrival times by transport-wide sequence number.
struct TransportWideDeltaFB : wire::Message<TransportWideDeltaFB> {
  uint8_t feedback_seq = 0;
  uint32_t base_time = 0;  // 24 bits, in units of 64 ms.
  Bytes payload;

  static void layout(auto& m, auto& io) {
    io(wire::word<uint32_t>(wire::bits<8>(m.feedback_seq), wire::bits<24>(m.base_time)), m.payload);
  }
};

// Command::kDownstreamLoss: a client's report on what it receives, or the relay's on the receivers
// of that client.
struct ClientDownStreamLossRate : wire::Message<ClientDownStreamLossRate> {
  struct Link : wire::Message<Link> {
    uint16_t rtt_ms = 0;
    uint16_t loss_q8 = 0;  // 256 is everything.

    static void layout(auto& m, auto& io) { io(m.rtt_ms, m.loss_q8); }
  };

  Link link;
  std::map<uint64_t, Link> members;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) { io(m.link, m.members, m.props); }
};

}  // namespace plax
