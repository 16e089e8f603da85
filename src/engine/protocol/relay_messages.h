// What a client and its relay say to each other: login, keep-alive, logout and the bypass live.
#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/protocol/wire.h"

namespace plax {

// Command::kTurnReq, the login.
struct TurnReq_1 : wire::Message<TurnReq_1> {
  std::string token;
  uint16_t login_value = 0;
  uint16_t client_type = 0;
  bool a_record = false;
  bool multi_relay = false;
  bool meeting = false;
  bool v_record = false;
  bool bypass_live = false;
  bool is_host = false;
  uint16_t audio_sample_index = 0;
  bool live_record = false;
  bool video_call = false;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) {
    using wire::bits;
    io(m.token, m.login_value, m.client_type);
    io(wire::word<uint32_t>(bits<1>(m.a_record), bits<1>(m.multi_relay), bits<1>(m.meeting),
                            bits<1>(m.v_record), bits<1>(m.bypass_live), bits<1>(m.is_host),
                            bits<4>(m.audio_sample_index), bits<1>(m.live_record),
                            bits<1>(m.video_call)));
    io(m.props);
  }
};

// Command::kTurnRes.
struct TurnRes : wire::Message<TurnRes> {
  uint32_t code = 0;             // As in LoginResInfo.
  uint64_t public_addr_key = 0;  // The client's address as the relay sees it.
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) { io(m.code, m.public_addr_key, m.props); }
};

// Command::kTurnRefresh, both ways: the keep-alive of a two-party call. The relay's notices come
// in `props`.
struct TurnRefresh : wire::Message<TurnRefresh> {
  LinkType link_type = LinkType::kNone;
  bool video_call = false;
  uint16_t resolution_type = 0;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) {
    using wire::bits;
    io(wire::zero<uint16_t>(),
       wire::word<uint16_t>(bits<4>(m.link_type), bits<1>(m.video_call),
                            bits<4>(m.resolution_type)),
       m.props);
  }
};

// What a meeting's member says about itself, and the relay repeats to the others.
struct MemberFlags : wire::Message<MemberFlags> {
  NetType net_type() const;
  void set_net_type(NetType type);

  bool has_identity = false;
  uint8_t version = 0;
  uint8_t net_code = 0;
  uint16_t os_type = 0;
  uint16_t resolution_type = 0;

  static void layout(auto& m, auto& io) {
    using wire::bits;
    io(wire::word<uint32_t>(bits<1>(m.has_identity), bits<8>(m.version), bits<3>(m.net_code),
                            bits<3>(m.os_type), bits<4>(m.resolution_type)));
  }
};

// Command::kRefreshMultiReq: the keep-alive of a meeting.
struct TurnRefreshMultiReq : wire::Message<TurnRefreshMultiReq> {
  uint64_t send_time_ms = 0;
  MemberFlags flags;
  uint32_t identity = 0;  // Differs from one start of the client to the next.
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) {
    io(m.send_time_ms, m.flags);
    if (m.flags.has_identity) io(m.identity);
    io(m.props);
  }
};

struct TurnNodeInfo : wire::Message<TurnNodeInfo> {
  uint64_t client_id = 0;
  MemberFlags flags;
  uint32_t identity = 0;  // 0 for none.

  static void layout(auto& m, auto& io) { io(m.client_id, m.flags, m.identity); }
};

// Command::kRefreshMultiRes.
struct TurnRefreshMultiRes : wire::Message<TurnRefreshMultiRes> {
  // Our packets that the relay missed within `time_gap`.
  uint8_t audio_loss = 0;
  uint8_t p_frame_loss = 0;
  uint8_t i_frame_loss = 0;
  uint8_t time_gap = 0;
  uint64_t send_time_ms = 0;  // Of the request.
  std::vector<TurnNodeInfo> members;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) {
    io(m.audio_loss, m.p_frame_loss, m.i_frame_loss, m.time_gap, m.send_time_ms, m.members,
       m.props);
  }
};

// The playout figures of an ending call.
struct LogoutReq {
  uint32_t freeze = 0;
  uint32_t gap = 0;
  uint32_t timeout = 0;
};

// Command::kLogout; the relay passes it on to the other members.
struct TurnLogoutNew_2 : wire::Message<TurnLogoutNew_2> {
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;
  uint32_t audio_lost = 0;
  LogoutReq playout;
  NetType net_type = NetType::kUnknown;
  uint16_t isp = 0;
  uint32_t srtt_ms = 0;
  uint16_t os_type = 0;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) {
    using wire::bits;
    io(m.bytes_in, m.bytes_out, m.audio_lost, m.playout.freeze, m.playout.gap, m.playout.timeout);
    io(wire::word<uint32_t>(bits<8>(m.net_type), bits<8>(m.isp)),
       wire::word<uint32_t>(wire::Unused<8>{}, bits<20>(m.srtt_ms), bits<4>(m.os_type)), m.props);
  }
};

// Command::kRtmpStartLiveRes.
struct RtmpStartLiveRes : wire::Message<RtmpStartLiveRes> {
  uint16_t code = 0;
  std::string server_addr;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) {
    io(m.code, wire::zero<uint16_t>(), m.server_addr, m.props);
  }
};

// Command::kRtmpStopLiveRes.
struct RtmpStopLiveRes : wire::Message<RtmpStopLiveRes> {
  uint16_t code = 0;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) { io(m.code, wire::zero<uint16_t>(), m.props); }
};

// Command::kLoginRtmpRes; here 0 is success.
using LoginRtmpRes = RtmpStopLiveRes;

// Command::kRtmpServerHeart.
struct RtmpServerHeart : wire::Message<RtmpServerHeart> {
  uint64_t time_ms = 0;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) { io(m.time_ms, wire::zero<uint32_t>(), m.props); }
};

// Starts or restarts a live push.
struct RtmpStartLiveReq : wire::Message<RtmpStartLiveReq> {
  uint32_t use_given_server = 0;
  std::string url;
  std::string device_id;
  std::string token;
  uint32_t token_type = 1;    // 0: the engine makes the token itself.
  uint32_t address_type = 1;  // Has no place in the marshalled form.
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) {
    io(m.use_given_server, m.url, m.device_id, m.token_type, m.token, m.props);
  }
};

}  // namespace plax
