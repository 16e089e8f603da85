/*
 * Checks the live push piece by piece without a server: the login exchange, the cutting of frames
 * into packets, the codec's filter on incoming datagrams, and the arithmetic of the rate control.
 * The pusher is driven by hand: its outputs are lambdas that record what it sends or reports, and
 * server answers are serialized and handed straight to on_connect_res(). Time moves only where a
 * test advances a SimulatedClock and runs the loop. Packet counters and rate control objects carry
 * state from one call to the next, so the order of calls within a test is part of what it expects.
 */
#include <gmock/gmock.h>

#include "engine/live_push/live_packetizer.h"
#include "engine/live_push/live_rate_control.h"
#include "engine/live_push/udp_live_codec.h"
#include "engine/live_push/udp_live_pusher.h"
#include "engine/protocol/wire.h"
#include "support/hex.h"
#include "support/simulated_clock.h"

namespace plax::test {
namespace {

using PLAX_UDP_LIVE::MediaUnitParts;
using PLAX_UDP_LIVE::PacketType;

TEST(LivePackets, ConnectRequestCarriesTheLoginWithDeviceIdFirst) {
  Net::EventLoop loop;
  std::vector<Bytes> sent;
  PLAX_UDP_LIVE::UdpLivePusher::Outputs outputs;
  outputs.send_control = [&](ByteView datagram) { sent.push_back(to_bytes(datagram)); };
  PLAX_UDP_LIVE::UdpLivePusher pusher(633, "u", loop, outputs);
  // Each connect() sends its request at once. The loop is never run here, so no timer can add a
  // datagram to the two expected.
  pusher.connect({.url = "u", .token = "t", .token_type = 1, .device_id = "d"});
  pusher.connect({.url = "u", .token = "t", .token_type = 0, .device_id = ""});
  ASSERT_EQ(sent.size(), 2U);
  // The first field is the length of the whole datagram, itself included: 0x0034 is 52 bytes. The
  // id 633 follows as 79020000, low byte first. Token type 1 travels as the text "10".
  EXPECT_EQ(to_hex(sent[0]),
            to_hex(from_hex("3400 32 80 79020000  0000 0000 0100 75 0100 74 02000000"
                            "0900 6465766963655f6964 0100 64"
                            "0a00 746f6b656e5f74797065 0200 3130")));
  EXPECT_EQ(to_hex(sent[1]).substr(to_hex(sent[1]).size() - 6), "010030");  // "0"
}

TEST(LivePackets, AStartIsReportedOnceUntilTheNextLogin) {
  Net::EventLoop loop;
  std::vector<std::optional<int32_t>> answers;
  PLAX_UDP_LIVE::UdpLivePusher::Outputs outputs;
  outputs.on_login_answer = [&](std::optional<int32_t> code) { answers.push_back(code); };
  PLAX_UDP_LIVE::UdpLivePusher pusher(633, "u", loop, outputs);
  // Serializes the answer first, so that on_connect_res() parses it from bytes as it would one
  // from the network.
  const auto answer = [&](uint16_t code) {
    PLAX_UDP_LIVE::UdpliveConnectRes res;
    res.code = code;
    res.cid = 1000;
    const Bytes body = PPN::serialize(res);
    PPN::Unpack unpack(body);
    pusher.on_connect_res(unpack);
  };
  pusher.connect({.url = "u"});
  // A code that changes nothing, 200 again and again, and the busy code between them.
  for (const uint16_t code : {200, 1, 200, 200, 9030, 200, 1, 200}) answer(code);
  // Eight answers make two reports: the first 200, and 9030 translated to 502. The 200s after the
  // busy code stay silent because this login's start has already been reported.
  EXPECT_THAT(answers, testing::ElementsAre(200, 502));
  EXPECT_TRUE(pusher.connected());
  // A new connect() arms the report again, so the same code 200 is heard a third time.
  pusher.connect({.url = "u"});
  answer(200);
  EXPECT_THAT(answers, testing::ElementsAre(200, 502, 200));
}

// The busy notice holds the offline decision back only until the server answers 200 again,
// whether or not the push was logged in already.
TEST(LivePackets, ASilenceAfterBusyAndAnother200IsReportedAsLost) {
  SimulatedClock clock;
  Net::EventLoop loop;
  int lost = 0;
  PLAX_UDP_LIVE::UdpLivePusher::Outputs outputs;
  outputs.on_server_lost = [&] { ++lost; };
  PLAX_UDP_LIVE::UdpLivePusher pusher(633, "u", loop, outputs);
  const auto answer = [&](uint16_t code) {
    PLAX_UDP_LIVE::UdpliveConnectRes res;
    res.code = code;
    const Bytes body = PPN::serialize(res);
    PPN::Unpack unpack(body);
    pusher.on_connect_res(unpack);
  };
  pusher.connect({.url = "u"});
  for (const uint16_t code : {200, 9030, 200}) answer(code);
  // Small steps let timers that set themselves again run in between. The loop ends at the first
  // loss or after 15 simulated seconds, so a loss that never comes fails the test instead of
  // hanging it.
  for (int64_t ms = 0; ms < 15'000 && lost == 0; ms += 100) {
    clock.advance_ms(100);
    loop.run_ready();
  }
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(pusher.connected());
}

TEST(LivePackets, MediaHeadsTakeTheLongTimestampOnlyBeyond24Bits) {
  uint16_t counter = 0;
  const Bytes payload(10, 7);
  auto units = PLAX_UDP_LIVE::packetize_audio(payload, 0x00FFFFFF, counter);
  ASSERT_EQ(units.size(), 1U);
  // 0xFFFFFF is the last timestamp that fits three bytes. One more sets the top bit of the first
  // byte, 48 to c8, and takes four bytes. The counter is raised before it is written, so the first
  // unit carries 1.
  EXPECT_EQ(to_hex(units[0].head), "480100ffffff");
  EXPECT_EQ(to_hex(units[0].extension), "0150");
  units = PLAX_UDP_LIVE::packetize_audio(payload, 0x01000000, counter);
  EXPECT_EQ(to_hex(units[0].head), "c8020000000001");
  units = PLAX_UDP_LIVE::packetize_video(Bytes(5, 7), 5, true, 640, 480, counter);
  // In the short form the low byte of the timestamp stands in the middle: 5 is written 00 05 00.
  EXPECT_EQ(to_hex(units[0].head), "400300000500");
  EXPECT_EQ(to_hex(units[0].extension), "0c8002e001");
}

TEST(LivePackets, FramesAreCutIntoPositionedFragments) {
  const auto positions = [](const std::vector<MediaUnitParts>& units) {
    std::vector<int> found;
    // Bits 4 and 5 of the first head byte give the position: 0 a whole frame, 1 the first
    // fragment, 3 a middle one, 2 the last.
    for (const auto& unit : units) found.push_back((unit.head[0] >> 4) & 3);
    return found;
  };
  uint16_t counter = 0;
  EXPECT_THAT(positions(PLAX_UDP_LIVE::packetize_audio(Bytes(2600), 1, counter)),
              testing::ElementsAre(1, 2));
  EXPECT_THAT(positions(PLAX_UDP_LIVE::packetize_audio(Bytes(1300), 1, counter)),
              testing::ElementsAre(0));
  const auto video = PLAX_UDP_LIVE::packetize_video(Bytes(6000), 1, false, 2, 2, counter);
  EXPECT_THAT(positions(video), testing::ElementsAre(1, 3, 3, 3, 3, 2));
  EXPECT_EQ(video[0].head[0] & 0x0F, 4);  // not a key frame
  // One count per packet, audio and video together: 2 + 1 + 6.
  EXPECT_EQ(counter, 9);

  struct Case {
    size_t frame;
    size_t fragment;
  };
  // A frame is cut in six, with fragments held to 1300 bytes: 6000 / 6 is 1000, while 9000 / 6 and
  // 7801 / 6 exceed the limit. Under six bytes that division would give 0, so the size is the
  // frame's own.
  for (const Case c : {Case{6000, 1000}, {9000, 1300}, {7801, 1300}, {5, 5}, {1, 1}}) {
    EXPECT_EQ(PLAX_UDP_LIVE::video_fragment_size(c.frame), c.fragment) << c.frame;
  }
  // A frame under six bytes still goes, as one packet.
  EXPECT_EQ(PLAX_UDP_LIVE::packetize_video(Bytes(5, 1), 1, true, 2, 2, counter).size(), 1U);
  EXPECT_EQ(to_hex(PLAX_UDP_LIVE::audio_payload(from_hex("aabb"), 44100)), "af01aabb");
}

TEST(LivePackets, ServerAddressesMustBeExactlyIpAndPort) {
  for (const char* good :
       {"254.255.255.255:65535", "0.0.0.0:0", "1.2.3.4:65500", "1.2.3.4:65529", "10.0.0.1:44400"}) {
    EXPECT_TRUE(is_ip_port_text(good)) << good;
  }
  // 255 is refused as the first number though allowed in the others, and a leading zero is refused
  // in address and port alike, though a lone 0 passes.
  for (const char* bad : {"255.1.2.3:80", "1.2.3.4:65536", "01.2.3.4:80", "1.2.3.4",
                          "1.2.3.4:655000", "1.2.3.4:080", "host.example:80"}) {
    EXPECT_FALSE(is_ip_port_text(bad)) << bad;
  }
}

TEST(LivePackets, TheCodecHearsOnlyTheServer) {
  const Net::InetAddress server("127.0.0.1:4000");
  PLAX_UDP_LIVE::UdpLiveCodec codec([&] { return std::optional(server); });
  std::vector<PacketType> heard;
  codec.register_handler(PacketType::kConnectRes,
                         [&](auto&, const auto& header, auto&) { heard.push_back(header.type); });
  PLAX_UDP_LIVE::PlaxUDPLiveHeader header;
  header.type = PacketType::kConnectRes;
  const Bytes answer = wire::make_datagram(header, from_hex("c800 e8030000 00000000"));
  codec.on_message(Net::InetAddress("127.0.0.1:4001"), answer);  // a forger
  // Flips a bit of the length field, so that it no longer matches the datagram's size.
  Bytes wrong_length = answer;
  wrong_length[0] ^= 1;
  codec.on_message(server, wrong_length);
  codec.on_message(server, ByteView(answer).first(9));
  EXPECT_TRUE(heard.empty());
  // The same bytes from the server's address are heard, so each refusal above came from the one
  // thing changed.
  codec.on_message(server, answer);
  EXPECT_EQ(heard.size(), 1U);
}

TEST(LivePushStats, RatiosKeepThreeDecimals) {
  struct Case {
    double value, rounded;
  };
  for (const Case c :
       {Case{1.23456, 1.235}, {2.34567, 2.346}, {0, 0}, {99.9996, 100}, {-0.0004, 0}}) {
    EXPECT_DOUBLE_EQ(round_to_3_decimals(c.value), c.rounded) << c.value;
  }
}

TEST(LiveRateControl, BacklogsAreMeasuredIn64Bits) {
  // 600,000 bytes times 8000 is 4.8 billion, more than 32 bits hold. A rate of 0 in the next line
  // gives the result of 1 bit/s instead of a division by zero.
  EXPECT_EQ(live_backlog_ms(600'000, 1000), 4'800'000);
  EXPECT_EQ(live_backlog_ms(1000, 0), 8'000'000);
  EXPECT_EQ(live_backlog_ms(125'000, 1'000'000), 1000);
}

PacerBacklog video_backlog(uint64_t bytes) {
  return {.video = bytes};
}

TEST(LiveRateControl, TargetStepsUpBelowASecondOfBacklogAndBacksOffInTiers) {
  LiveRateControl rate;
  const auto feed = [&](uint32_t bandwidth_bps, uint64_t queued_bytes) {
    NetworkControlUpdate update;
    update.loss_compensation = 1;
    update.bandwidth_bps = bandwidth_bps;
    rate.on_feedback(update, false, bandwidth_bps, true, video_backlog(queued_bytes), 0, 0, 1000);
    return rate.figures().rates.target_bps;
  };
  // This first call sets the cap of 1.2 Mbit/s that the next two results depend on.
  EXPECT_EQ(feed(1'200'000, 0), 1'200'000U);        // above the cap: both follow the bandwidth
  EXPECT_EQ(feed(1'000'000, 0), 1'200'000U);        // min(1.3 x, cap)
  EXPECT_EQ(feed(1'000'000, 124'875), 1'080'000U);  // 999 ms: the same, and the 0.9 tier
  EXPECT_EQ(feed(1'000'000, 125'000), 900'000U);    // 1000 ms: no step-up
  EXPECT_EQ(feed(1'000'000, 625'125), 100'000U);    // 5001 ms: the tenth
  // Exactly 5000 ms still falls in the 0.3 tier; only a longer wait drops to a tenth.
  EXPECT_EQ(feed(1'000'000, 625'000), 300'000U);    // 5000 ms: the compares are strict
}

TEST(LiveRateControl, ArqRoundTripFollowsRisesAtOnceUpTo500) {
  LiveRateControl rate;
  NetworkControlUpdate update;
  update.loss_compensation = 1;
  update.smallest_rtt_sample_ms = 650;
  auto actions = rate.on_feedback(update, false, 0, true, {}, 0, 0, 1000);
  EXPECT_EQ(actions.arq_rtt_ms, 500U);
  EXPECT_EQ(rate.figures().avg_rtt_ms, 70);
  update.smallest_rtt_sample_ms = -100;  // with a missing queue the sum goes negative
  actions = rate.on_feedback(update, false, 0, true, {}, -1, 0, 1100);
  // The negative sum counts as 0, and the value falls by a tenth, from 500 to 450, where the rise
  // was taken at once.
  EXPECT_EQ(actions.arq_rtt_ms, 450U);
  // The maximum is not held to 500, and the lower second sample leaves it standing.
  EXPECT_EQ(rate.take_max_rtt(), 700U);
}

}  // namespace
}  // namespace plax::test
