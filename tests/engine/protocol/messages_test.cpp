#include <gtest/gtest.h>

#include "engine/protocol/live_packets.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/peer_messages.h"
#include "engine/protocol/relay_messages.h"
#include "engine/protocol/super_header.h"
#include "support/hex.h"

namespace plax {
namespace {

using namespace PLAX_UDP_LIVE;
using test::from_hex;
using test::to_hex;

const std::string kNoProps = " 00000000";
const std::string kOneProp = " 01000000 0100 6b 0100 76";  // k = v

template <typename Message>
Message parse(std::string_view hex) {
  const Bytes bytes = from_hex(hex);
  PPN::Unpack unpack(bytes);
  return wire::read<Message>(unpack);
}

// The filled message has exactly these bytes, reads back from them, and from no shorter run.
template <typename Message>
void expect_wire(const std::string& hex, auto fill) {
  SCOPED_TRACE(hex);
  const Bytes expected = from_hex(hex);
  Message message;
  fill(message);
  EXPECT_EQ(to_hex(PPN::serialize(message)), to_hex(expected));
  EXPECT_EQ(to_hex(PPN::serialize(parse<Message>(hex))), to_hex(expected));
  for (size_t size = 0; size < expected.size(); ++size) {
    PPN::Unpack cut(expected.data(), size);
    EXPECT_THROW(wire::read<Message>(cut), PPN::UnpackError) << "cut to " << size;
  }
}

TEST(SessionDatagram, CarriesItsOwnLength) {
  const Bytes datagram =
      wire::make_datagram(SUPER_HEADER(Command::kAudio, 1, 2, 3), TurnData(Bytes(10, 0xAA)));
  EXPECT_EQ(datagram, from_hex("2800 10 36 0100000000000000 0200000000000000 0300000000000000"
                               "0a00 aaaaaaaaaaaaaaaaaaaa"));
  EXPECT_TRUE(is_session_datagram(datagram));
  EXPECT_FALSE(is_session_datagram(ByteView(datagram).first(39)));
  EXPECT_FALSE(is_session_datagram(from_hex("0400 1036")));
  EXPECT_EQ(SUPER_HEADER(Command::kDownstreamLoss, 1, 2, 3).version, 0);
}

TEST(SessionDatagram, TransportNumberLiesOverTheChannelId) {
  const auto header =
      parse<SUPER_HEADER>("1c00 10 36 0100000000000000 0200000000000000 030000000001 3412");
  EXPECT_EQ(header.transport_seq(), 0x1234);
  EXPECT_TRUE(header.is_for_channel(0xFFFF010000000003));
  EXPECT_FALSE(header.is_for_channel(0x1234000000000003));
}

TEST(RelayMessages, HaveExactBytes) {
  expect_wire<TurnReq_1>("0100 74 0100 0200 150e0000" + kOneProp, [](auto& m) {
    m.token = "t", m.login_value = 1, m.client_type = 2, m.audio_sample_index = 8;
    m.a_record = m.meeting = m.bypass_live = m.live_record = m.video_call = true;
    m.props.set("k", "v");
  });
  expect_wire<TurnReq_1>("0000 0000 0000 ea000000" + kNoProps, [](auto& m) {
    m.multi_relay = m.v_record = m.is_host = true, m.audio_sample_index = 0x13;
  });
  expect_wire<TurnRes>("c8000000 1f900000 7f000001" + kOneProp, [](auto& m) {
    m.code = 200, m.public_addr_key = 0x0100007F0000901F, m.props.set("k", "v");
  });
  expect_wire<TurnRefresh>("0000 3401" + kNoProps, [](auto& m) {
    m.link_type = LinkType::kDirect, m.video_call = true, m.resolution_type = 9;
  });
  expect_wire<TurnRefreshMultiReq>("0500000000000000 6dc80100 07000000" + kNoProps, [](auto& m) {
    m.send_time_ms = 5, m.identity = 7, m.flags.has_identity = true, m.flags.version = 54;
    m.flags.set_net_type(NetType::k4G), m.flags.os_type = 4, m.flags.resolution_type = 3;
  });
  expect_wire<TurnRefreshMultiReq>("0000000000000000 00020000" + kNoProps, [](auto& m) {
    m.identity = 7, m.flags.set_net_type(NetType::kWifi);
  });
  expect_wire<TurnRefreshMultiRes>(
      "01020304 0500000000000000 01000000 0900000000000000 6c000000 07000000" + kNoProps,
      [](auto& m) {
        m.audio_loss = 1, m.p_frame_loss = 2, m.i_frame_loss = 3, m.time_gap = 4,
        m.send_time_ms = 5;
        auto& member = m.members.emplace_back();
        member.client_id = 9, member.flags.version = 54, member.identity = 7;
      });
  expect_wire<TurnLogoutNew_2>(
      "0100000000000000 0200000000000000 03000000 04000000 05000000 06000000 02030000 00452341" +
          kNoProps,
      [](auto& m) {
        m.bytes_in = 1, m.bytes_out = 2, m.audio_lost = 3, m.playout = {4, 5, 6};
        m.net_type = NetType::kWifi, m.isp = 3, m.srtt_ms = 0xF12345, m.os_type = 4;
      });
  expect_wire<RtmpStartLiveRes>("c800 0000 0100 61" + kNoProps,
                                [](auto& m) { m.code = 200, m.server_addr = "a"; });
  expect_wire<RtmpStopLiveRes>("fa00 0000" + kNoProps, [](auto& m) { m.code = 250; });
  expect_wire<RtmpServerHeart>("0500000000000000 0000 0000" + kNoProps,
                               [](auto& m) { m.time_ms = 5; });
  expect_wire<RtmpStartLiveReq>("00000000 0100 61 0100 62 01000000 0100 63" + kNoProps,
                                [](auto& m) { m.url = "a", m.device_id = "b", m.token = "c"; });
}

TEST(PeerMessages, HaveExactBytes) {
  const PeerState state{NetType::kWifi, LinkType::kRelay, 4, {452, 0x123, 11, 5}};
  expect_wire<SuperCallEcho>(
      "122c0100 c401 23b1 01000000 0800000000000000 0900000000000000" + kNoProps, [&](auto& m) {
        m.state = state, m.adaptive_fec = true, m.local_addr_keys = {8}, m.public_addr_key = 9;
      });
  expect_wire<SuperCallEchoHeart>("1259 c401 23b1 0607" + kNoProps, [&](auto& m) {
    m.state = state, m.audio_flag = true, m.audio_loss = 6, m.video_loss = 7;
  });
  expect_wire<UDPHoleReq>("00000000" + kNoProps, [](auto&) {});
  expect_wire<UdpRttReq>("01000000 0200000000000000",
                         [](auto& m) { m.seq = 1, m.send_time_ms = 2; });
  expect_wire<UdpRttRes>("01000000 00000000 0200000000000000",
                         [](auto& m) { m.seq = 1, m.send_time_ms = 2; });
  expect_wire<TurnSelectData>("01000000", [](auto& m) { m.value = 1; });
  expect_wire<AppNotifyData>("0200 7b7d 0100000002000000",
                             [](auto& m) { m.data = "{}", m.target_id = 0x200000001; });

  EXPECT_TRUE(parse<TurnSelectData>("03000000").gives_up_direct_path());
  EXPECT_FALSE(parse<TurnSelectData>("11000000").gives_up_direct_path());
}

TEST(MediaMessages, HaveExactBytes) {
  expect_wire<VIDEO_PACKET_HEADER>("07000000 fd fe",
                                   [](auto& m) { m.frame_num = 7, m.index = 253, m.total = 254; });
  expect_wire<VIDEO_PACKET_HEADER>("07000000 ffff 0200 ff00",
                                   [](auto& m) { m.frame_num = 7, m.index = 2, m.total = 255; });
  expect_wire<UdpRcvDeltaFB>("0100 0200 0300 0400 05 563412 0100 aa", [](auto& m) {
    m.lengths = {1, 2, 3, 4}, m.feedback_seq = 5, m.base_time = 0xFF123456, m.payload = {0xAA};
  });
  expect_wire<TransportWideDeltaFB>("05 563412 0100 aa", [](auto& m) {
    m.feedback_seq = 5, m.base_time = 0x123456, m.payload = {0xAA};
  });
  expect_wire<ClientDownStreamLossRate>(
      "0100 0200 01000000 0900000000000000 0300 0400" + kNoProps, [](auto& m) {
        m.link.rtt_ms = 1, m.link.loss_q8 = 2, m.members[9].rtt_ms = 3, m.members[9].loss_q8 = 4;
      });
}

TEST(MediaMessages, OddInputReadsAsPeersExpect) {
  EXPECT_TRUE(parse<TurnData>("0300 aabb").data.empty());
  EXPECT_EQ(parse<VIDEO_PACKET_HEADER>("07000000 ff fe").total, 254);
  const auto repeated = parse<ClientDownStreamLossRate>(
      "0000 0000 02000000 0900000000000000 0100 0100 0900000000000000 0200 0200" + kNoProps);
  ASSERT_EQ(repeated.members.size(), 1u);
  EXPECT_EQ(repeated.members.at(9).rtt_ms, 2);
  // A huge count must fail on the missing entries, not on memory.
  EXPECT_THROW(parse<TurnRefreshMultiRes>("00000000 0000000000000000 ffffffff"), PPN::UnpackError);
}

TEST(LivePackets, HaveExactBytes) {
  expect_wire<PlaxUDPLiveHeader>("0000 1e 8a 0100000002000000 0300", [](auto& m) {
    m.type = PacketType::kVideo, m.pusher_flag = m.long_cid = m.mark_a = true;
    m.cid = 0x200000001, m.transport_seq = 3;
  });
  expect_wire<PlaxUDPLiveHeader>("0000 32 55 01000000", [](auto& m) {
    m.type = PacketType::kConnectReq, m.aux = 5, m.flag2 = m.mark_b = true, m.cid = 0x200000001;
  });
  expect_wire<UdpliveConnectReq>("0000 0000 0100 75 0100 74" + kOneProp, [](auto& m) {
    m.url = "u", m.token = "t", m.props.set("k", "v");
  });
  expect_wire<UdpliveConnectRes>("c800 07000000" + kNoProps,
                                 [](auto& m) { m.code = 200, m.cid = 7; });
  expect_wire<UdpliveKeepaliveRes>("01000000 0000 0000" + kNoProps, [](auto& m) { m.value = 1; });
  expect_wire<UdpLiveMediaPacketHeader>("58 0100 12 5634", [](auto& m) {
    m.has_extension = true, m.fragment_position = FragmentPosition::kFirst;
    m.payload_kind = PayloadKind::kAudio, m.media_seq = 1, m.timestamp = 0x123456;
  });
  expect_wire<UdpLiveMediaPacketHeader>("00 0000 ffffff", [](auto& m) { m.timestamp = 0xFFFFFF; });
  expect_wire<UdpLiveMediaPacketHeader>("80 0000 00000001",
                                        [](auto& m) { m.timestamp = 0x1000000; });
  expect_wire<PlaxUDPLiveExtensionHeader>("0c", [](auto& m) { m.ext_id = 1, m.ext_length = 4; });
  expect_wire<UdpLiveMediaExtensionID0_AudioInfo>(
      "52", [](auto& m) { m.rate_class = 5, m.channel_code = 1; });
  expect_wire<UdpLiveMediaExtensionID1_VideoInfo>("8002 6801",
                                                  [](auto& m) { m.width = 640, m.height = 360; });

  PlaxUDPLiveHeader header;
  header.type = PacketType::kKeepaliveReq, header.pusher_flag = true, header.cid = 7;
  const Bytes keepalive = wire::make_datagram(header, UdpliveKeepaliveReq());
  EXPECT_EQ(keepalive, from_hex("1000 34 80 07000000 00000000 00000000"));
  EXPECT_TRUE(is_live_datagram(keepalive));
  EXPECT_FALSE(is_live_datagram(from_hex("0900 34 80 07000000 00")));
}

}  // namespace
}  // namespace plax
