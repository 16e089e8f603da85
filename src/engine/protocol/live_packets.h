// The datagrams of the UDP live push. The network probes use the same header.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "engine/protocol/wire.h"

namespace PLAX_UDP_LIVE {

namespace wire = plax::wire;

enum class PacketType : uint8_t {
  kAudio = 5,
  kVideo = 30,
  kDelayFeedback = 41,
  kRtx = 42,  // NACK, retransmission or padding.
  kConnectReq = 50,
  kConnectRes = 51,
  kKeepaliveReq = 52,
  kKeepaliveRes = 53,
  kProbe = 54,
  kProbeEcho = 55,
  kStopNotice = 57,
};

struct PlaxUDPLiveHeader : wire::Message<PlaxUDPLiveHeader> {
  bool has_transport_seq() const { return type < PacketType::kConnectReq; }

  uint16_t length = 0;  // Of the whole datagram; wire::make_datagram() fills it in.
  PacketType type{};
  bool pusher_flag = false;
  uint8_t aux = 0;
  bool long_cid = false;  // Otherwise only the low 32 bits of `cid` travel.
  bool flag2 = false;
  bool mark_a = false;  // The two marks belong to loss recovery.
  bool mark_b = false;
  uint64_t cid = 0;
  uint16_t transport_seq = 0;

  static void layout(auto& m, auto& io) {
    using wire::bits;
    io(m.length, m.type,
       wire::word<uint8_t>(bits<1>(m.mark_b), bits<1>(m.mark_a), bits<1>(m.flag2),
                           bits<1>(m.long_cid), bits<3>(m.aux), bits<1>(m.pusher_flag)));
    m.long_cid ? io(m.cid) : io(wire::word<uint32_t>(bits<32>(m.cid)));
    if (m.has_transport_seq()) io(m.transport_seq);
  }
};

// Whether the bytes are long enough to look at, and their length field is right.
inline bool is_live_datagram(plax::ByteView datagram) {
  return wire::has_own_length(datagram, 10);
}

// Properties: "device_id" and "token_type".
struct UdpliveConnectReq : wire::Message<UdpliveConnectReq> {
  std::string text_1;  // A pusher leaves both empty.
  std::string text_2;
  std::string url;
  std::string token;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) { io(m.text_1, m.text_2, m.url, m.token, m.props); }
};

struct UdpliveConnectRes : wire::Message<UdpliveConnectRes> {
  uint16_t code = 0;
  uint32_t cid = 0;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) { io(m.code, m.cid, m.props); }
};

struct UdpliveKeepaliveReq : wire::Message<UdpliveKeepaliveReq> {
  uint32_t value = 0;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) { io(m.value, m.props); }
};

// Only its arrival counts.
struct UdpliveKeepaliveRes : wire::Message<UdpliveKeepaliveRes> {
  uint32_t value = 0;
  std::string text_1;
  std::string text_2;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) { io(m.value, m.text_1, m.text_2, m.props); }
};

enum class FragmentPosition : uint8_t { kWhole = 0, kFirst = 1, kLast = 2, kMiddle = 3 };
enum class PayloadKind : uint8_t { kKeyFrame = 0, kDeltaFrame = 4, kAudio = 8 };

// Opens each fragment of a frame. The timestamp takes three bytes while it fits them, else four.
struct UdpLiveMediaPacketHeader : PPN::Marshallable {
  void marshal(PPN::Pack& pack) const override;
  void unmarshal(PPN::Unpack& unpack) override;

  bool long_timestamp = false;  // As read; setting it forces the long form.
  bool has_extension = false;
  FragmentPosition fragment_position = FragmentPosition::kWhole;
  PayloadKind payload_kind = PayloadKind::kKeyFrame;
  uint16_t media_seq = 0;
  uint32_t timestamp = 0;
};

struct PlaxUDPLiveExtensionHeader : wire::Message<PlaxUDPLiveExtensionHeader> {
  bool more = false;  // Another extension follows this one's body.
  uint8_t ext_id = 0;
  uint8_t ext_length = 0;

  static void layout(auto& m, auto& io) {
    using wire::bits;
    io(wire::word<uint8_t>(bits<3>(m.ext_length), bits<4>(m.ext_id), bits<1>(m.more)));
  }
};

struct UdpLiveMediaExtensionID0_AudioInfo : wire::Message<UdpLiveMediaExtensionID0_AudioInfo> {
  static constexpr uint8_t kId = 0;
  static constexpr uint8_t kLength = 1;

  uint8_t rate_class = 0;
  uint8_t channel_code = 0;
  bool flag = false;

  static void layout(auto& m, auto& io) {
    using wire::bits;
    io(wire::word<uint8_t>(bits<1>(m.flag), bits<3>(m.channel_code), bits<4>(m.rate_class)));
  }
};

struct UdpLiveMediaExtensionID1_VideoInfo : wire::Message<UdpLiveMediaExtensionID1_VideoInfo> {
  static constexpr uint8_t kId = 1;
  static constexpr uint8_t kLength = 4;

  uint16_t width = 0;
  uint16_t height = 0;

  static void layout(auto& m, auto& io) { io(m.width, m.height); }
};

}  // namespace PLAX_UDP_LIVE
