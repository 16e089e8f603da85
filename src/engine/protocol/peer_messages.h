// How the two sides of a call find each other and choose their path.
#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/protocol/wire.h"

namespace plax {

// What the echo and the echo heartbeat both say about their sender.
struct PeerState {
  NetType net_type = NetType::kUnknown;
  LinkType link_type = LinkType::kNone;
  uint16_t os_type = 0;
  MediaCapabilities capabilities;

  static void codec_layout(auto& m, auto& io) {
    io(m.capabilities.audio_codec_list,
       wire::word<uint16_t>(wire::bits<12>(m.capabilities.video_codec_list),
                            wire::bits<4>(m.capabilities.video_size)));
  }
};

// Command::kEcho: sent fast through every relay until media flows. Property "i" is the sender's
// identity.
struct SuperCallEcho : wire::Message<SuperCallEcho> {
  PeerState state;
  bool adaptive_fec = false;
  std::vector<uint64_t> local_addr_keys;
  uint64_t public_addr_key = 0;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) {
    using wire::bits;
    io(wire::word<uint32_t>(bits<4>(m.state.net_type), bits<4>(m.state.link_type),
                            bits<3>(m.state.os_type), bits<4>(m.state.capabilities.screen),
                            wire::Unused<1>{}, bits<4>(m.adaptive_fec)));
    PeerState::codec_layout(m.state, io);
    io(m.local_addr_keys, m.public_addr_key, m.props);
  }
};

// Command::kEchoHeart: takes over from the echo. Property "sel" says that a relay is selected.
struct SuperCallEchoHeart : wire::Message<SuperCallEchoHeart> {
  PeerState state;
  bool audio_flag = false;
  // Packets of the other side that the sender missed in the last period.
  uint8_t audio_loss = 0;
  uint8_t video_loss = 0;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) {
    using wire::bits;
    io(wire::word<uint16_t>(bits<4>(m.state.net_type), bits<4>(m.state.link_type),
                            bits<1>(m.audio_flag), bits<3>(m.state.os_type),
                            bits<4>(m.state.capabilities.screen)));
    PeerState::codec_layout(m.state, io);
    io(m.audio_loss, m.video_loss, m.props);
  }
};

// Command::kPunchReq.
struct UDPHoleReq : wire::Message<UDPHoleReq> {
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) { io(wire::zero<uint32_t>(), m.props); }
};

// Command::kPunchRes.
using UDPHoleRes = UDPHoleReq;

// Command::kPeerRttReq and kTurnRttReq.
struct UdpRttReq : wire::Message<UdpRttReq> {
  uint32_t seq = 0;
  uint64_t send_time_ms = 0;

  static void layout(auto& m, auto& io) { io(m.seq, m.send_time_ms); }
};

// Command::kPeerRttRes and kTurnRttRes; both fields are the request's.
struct UdpRttRes : wire::Message<UdpRttRes> {
  uint32_t seq = 0;
  uint64_t send_time_ms = 0;

  static void layout(auto& m, auto& io) { io(m.seq, wire::zero<uint32_t>(), m.send_time_ms); }
};

// Command::kTurnSelectReq and kTurnSelectRes: "use the relay that this came through".
struct TurnSelectData : wire::Message<TurnSelectData> {
  static constexpr uint32_t kDirectPathGivenUp = 1;

  // Bits 1 to 3 are ignored; a higher bit makes the value mean something else.
  bool gives_up_direct_path() const { return (value & ~0xEu) == kDirectPathGivenUp; }

  uint32_t value = 0;

  static void layout(auto& m, auto& io) { io(m.value); }
};

// Command::kAppNotify: a JSON notice for one member, such as a key-frame request.
struct AppNotifyData : wire::Message<AppNotifyData> {
  std::string data;
  uint64_t target_id = 0;

  static void layout(auto& m, auto& io) { io(m.data, m.target_id); }
};

}  // namespace plax
