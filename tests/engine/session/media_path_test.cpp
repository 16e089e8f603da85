// Audio and video between sessions, through the stand-in relay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>

#include "base/clock.h"
#include "base/engine_log.h"
#include "base/log_throttle.h"
#include "control_client.h"
#include "engine/congestion/delay_feedback.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/peer_messages.h"
#include "engine/recovery/nack_packer.h"
#include "engine/recovery/rtx_packer.h"
#include "engine/recovery/transmission_types.h"
#include "engine/session/session_media.h"
#include "media_client.h"
#include "net/event_loop_thread.h"
#include "net/udp_test_sock.h"
#include "service/service.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using enum VideoSimulcastRes;

class MediaPathTest : public testing::TestWithParam<bool> {
 protected:
  bool meeting() const { return GetParam(); }
  std::unique_ptr<MediaClient> client(uint64_t uid, MediaOptions options = {}) {
    options.meeting = meeting();
    return std::make_unique<MediaClient>(uid, std::vector{relay_.address()}, options);
  }

  service::Service service_;
  service::Relay& relay_ = service_.relay();
};

TEST_P(MediaPathTest, AudioAndVideoArriveByteForByte) {
  auto a = client(1);
  auto b = client(2);
  ASSERT_TRUE(a->await("join 2") && b->await("join 1"));
  ASSERT_TRUE(a->await_streams(2, kHigh) && b->await_streams(1, kLow));
  ASSERT_TRUE(a->await("wanted 2") && b->await("wanted 0"));

  std::vector<Bytes> audio, frames;
  for (uint32_t i = 1; i <= 20; ++i) {
    audio.push_back(MediaClient::audio_packet(i));
    a->send_audio(audio.back());
  }
  ASSERT_TRUE(wait_until([&] { return b->audio_from(1).size() >= audio.size(); }));
  EXPECT_TRUE(b->audio_from(1) == audio);

  const std::vector<size_t> sizes = {25, 1000, 5000, 60'000, 200'000, 500'000};
  for (uint32_t i = 0; i < sizes.size(); ++i) {
    frames.push_back(MediaClient::video_frame(i, sizes[i], i == 0));
    b->send_video(frames.back(), kHigh, i == 0);
    a->send_video(frames.back(), kLow, i == 0);
  }
  ASSERT_TRUE(wait_until([&] { return a->video_from(2).size() >= frames.size(); }));
  EXPECT_TRUE(a->video_from(2) == frames) << a->video_from(2).size();
  ASSERT_TRUE(wait_until([&] { return b->video_from(1).size() >= frames.size(); }));
  EXPECT_TRUE(b->video_from(1) == frames) << b->video_from(1).size();
  // Each side timed its frames out and in.
  EXPECT_TRUE(a->await("frame sent " + std::to_string(static_cast<int>(kLow))));
  EXPECT_TRUE(b->await("frame sent " + std::to_string(static_cast<int>(kHigh))));
  EXPECT_TRUE(a->await("frame received 2") && b->await("frame received 1"));
  for (const auto* side : {a.get(), b.get()}) {
    for (const std::string& event : side->events())
      EXPECT_FALSE(event.starts_with("bad ")) << event;
  }
}

TEST_P(MediaPathTest, AudioAndVideoGetThroughTenPercentLoss) {
  auto a = client(1);
  auto b = client(2);
  ASSERT_TRUE(b->await_streams(1, kHigh) && a->await("wanted 0"));
  ASSERT_TRUE(b->await("audio 0"));
  relay_.set_link(1, service::LinkSettings::both_ways({.loss_percent = 10}));
  constexpr uint32_t kPackets = 200;
  for (uint32_t i = 1; i <= kPackets; ++i) {
    a->send_audio(MediaClient::audio_packet(i));
    // Time stamps a little closer than the frames, so that playout keeps up with them.
    if (i % 4 == 1) a->send_video(MediaClient::video_frame(i / 4, 3000, i == 1), kHigh, i == 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto ends = [&] {
    return b->audio_from(1).size() >= kPackets && b->video_from(1).size() >= kPackets / 4;
  };
  (void)wait_until(ends, std::chrono::seconds(3));
  EXPECT_GE(b->audio_from(1).size(), kPackets * 99 / 100);
  EXPECT_GE(b->video_from(1).size(), kPackets / 4 * 99 / 100);
}

TEST_P(MediaPathTest, TheReportsShowTheLossAndRoundTripOfTheLink) {
  auto a = client(1);
  auto b = client(2);
  ASSERT_TRUE(b->await_streams(1, kHigh) && b->await("audio 0"));
  relay_.set_link(1, service::LinkSettings::both_ways({.delay_ms = 40}));
  relay_.set_link(2, {.down = {.loss_percent = 10}});
  int32_t loss = -1;
  int32_t member_loss = -1;
  int32_t rtt_ms = 0;
  const bool settled = wait_until([&] {
    for (int i = 0; i < 10; ++i) a->send_audio(MediaClient::audio_packet(i, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loss = b->session().get_rx_report(1).audio_loss_percent;
    rtt_ms = a->session().get_tx_report().push_rtt_ms;
    // The member's own receive level, from the loss of its packets in a period.
    const auto member = b->member_net_state(1);
    member_loss = member ? member->audio_loss_percent : -1;
    return loss >= 7 && loss <= 13 && member_loss >= 5 && member_loss <= 15 && rtt_ms >= 80 &&
           rtt_ms <= 120;
  });
  EXPECT_TRUE(settled) << "loss " << loss << " %, of the member " << member_loss
                       << " %, round trip " << rtt_ms << " ms";
  EXPECT_GT(b->session().get_rx_report(1).audio_bytes, 0u);
  EXPECT_TRUE(wait_until([&] {
    for (int i = 0; i < 10; ++i) a->send_audio(MediaClient::audio_packet(i, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return a->session().get_tx_report().audio_send_kbps > 0;
  }));
}

// Video under loss fills the repair figures on both sides.
TEST_P(MediaPathTest, TheReportsFollowTheVideoAndItsRepair) {
  auto a = client(1);
  auto b = client(2);
  ASSERT_TRUE(b->await_streams(1, kHigh) && a->await("wanted 0"));
  relay_.set_link(1, service::LinkSettings::both_ways({.loss_percent = 10}));
  uint32_t number = 0;
  RxReportInfo rx;
  NetstatInfo::Layer tx;
  const bool filled = wait_until(
      [&] {
        for (int i = 0; i < 4; ++i, ++number) {
          a->send_video(MediaClient::video_frame(number, 6000, number % 10 == 0), kHigh,
                        number % 10 == 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        rx = b->session().get_rx_report(1);
        const NetstatInfo sent = a->session().get_tx_report();
        if (const auto layer = sent.layers.find(kHigh); layer != sent.layers.end()) {
          if (layer->second.key_frames > 0) tx = layer->second;
        }
        return rx.video_fec_recovery_percent >= 0 && rx.video_min_fec_k < 1000 &&
               rx.video_merge_frame_delay_ms >= 0 && rx.key_frame_attempts > 0 && tx.key_frames > 0;
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(filled) << "vfrr " << rx.video_fec_recovery_percent << " vfkm " << rx.video_min_fec_k
                      << " merge " << rx.video_merge_frame_delay_ms << " vIbrsm "
                      << rx.key_frame_attempts << " key frames " << tx.key_frames;
  EXPECT_LE(rx.video_fec_recovery_percent, 100);
  EXPECT_GE(rx.video_redundancy_percent, 0);
  EXPECT_GT(rx.video_packets_handled + rx.key_frame_packets_handled, 0u);
  EXPECT_GT(rx.video_nacks_given_up + rx.video_max_arq_delay_ms + rx.disorder_count +
                static_cast<uint32_t>(rx.video_max_unrecovered),
            0u);
  EXPECT_GT(tx.fec_k, 0);
  EXPECT_GE(tx.fec_n, tx.fec_k);
  EXPECT_GE(tx.redundancy_percent, 0);
  EXPECT_LT(tx.min_fec_k, 1000);
  // The sender paces its frames by their capture times, 66 ms apart: the receive spacing follows
  // the time stamps, and what the two differ by stays well below the time they span.
  const auto member = b->session_member(1);
  ASSERT_TRUE(member);
  const FrameDelayTracker& delay = member->frame_delay;
  EXPECT_GT(delay.frames(), 10);
  EXPECT_LT(delay.max_ms() - delay.min_ms(), delay.frames() * 66 / 2)
      << delay.min_ms() << " to " << delay.max_ms() << " ms over " << delay.frames();
  if (!meeting()) {
    const QualityReport quality = b->session().get_quality_report();
    EXPECT_GE(std::get<int32_t>(quality.at("vfrr")), 0);
    EXPECT_EQ(std::get<uint64_t>(quality.at("other_uid")), 1u);
  }
}

TEST_P(MediaPathTest, TheReportShowsTheReceiversLimitOnEachLayer) {
  relay_.limit_bandwidth(300);
  auto a = client(1);
  auto b = client(2);
  ASSERT_TRUE(b->await_streams(1, kHigh) && a->await("wanted 0"));
  int32_t limit_kbps = -1;
  const auto shows = [&](int32_t expected_kbps) {
    return wait_until([&] {
      a->send_video(MediaClient::video_frame(0, 1000, true), kHigh, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const NetstatInfo sent = a->session().get_tx_report();
      const auto layer = sent.layers.find(kHigh);
      limit_kbps = layer == sent.layers.end() ? -1 : layer->second.downstream_limit_kbps;
      return limit_kbps == expected_kbps;
    });
  };
  EXPECT_TRUE(shows(300)) << limit_kbps;
}

TEST_P(MediaPathTest, VideoFlowsAgainAfterARelogin) {
  auto a = client(1);
  auto b = client(2);
  ASSERT_TRUE(b->await_streams(1, kHigh) && a->await("wanted 0"));
  uint32_t number = 0;
  const auto arrives = [&](size_t frames) {
    return wait_until([&] {
      a->send_video(MediaClient::video_frame(number, 2000, number == 0), kHigh, number == 0);
      ++number;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return b->video_from(1).size() >= frames;
    });
  };
  ASSERT_TRUE(arrives(3));
  a->session().relogin();
  ASSERT_TRUE(a->await("login 200", 2));
  const size_t before = b->video_from(1).size();
  EXPECT_TRUE(arrives(before + 3));
}

TEST_P(MediaPathTest, LoopbackReturnsOurOwnMediaAsEachMembersAndSendsNothing) {
  relay_.start_recording();
  auto a = client(1, {.loopback = true});
  auto b = client(2);
  ASSERT_TRUE(a->await_streams(2, kHigh) && b->await_streams(1, kHigh) && a->await("wanted 0"));
  const Bytes audio = MediaClient::audio_packet(5);
  const Bytes frame = MediaClient::video_frame(0, 4000, true);
  a->send_audio(audio);
  a->send_video(frame, kHigh, true);
  ASSERT_TRUE(wait_until([&] { return !a->audio_from(2).empty() && !a->video_from(2).empty(); }));
  EXPECT_EQ(a->audio_from(2).front(), audio);
  EXPECT_EQ(a->video_from(2).front(), frame);
  for (const auto& packet : relay_.recorded()) {
    EXPECT_FALSE(is_media(packet.header.command) && packet.header.src_id == 1);
  }
}

// A peer numbers its loss requests, answers and padding in one transport-wide sequence with its
// media. Member 1 loses half of what member 2 sends, so it asks for much of it again, over a clean
// way; member 2's acknowledgements must show every number of member 1 as arrived, or member 1
// counts its requests as lost and cuts its rate on a clean link.
TEST(TwoPartyTest, RequestsForRepairAreAcknowledgedLikeMedia) {
  service::Service service;
  service::Relay& relay = service.relay();
  const auto client = [&](uint64_t uid) {
    return std::make_unique<MediaClient>(uid, std::vector{relay.address()});
  };
  auto a = client(1);
  auto b = client(2);
  ASSERT_TRUE(a->await_streams(2, kHigh) && b->await_streams(1, kHigh));
  ASSERT_TRUE(a->await("wanted 0") && b->await("wanted 0"));
  relay.set_link(1, {.down = {.loss_percent = 50}});
  relay.start_recording();
  for (uint32_t i = 1; i <= 100; ++i) {
    a->send_audio(MediaClient::audio_packet(i));
    b->send_audio(MediaClient::audio_packet(i));
    if (i % 4 == 1) b->send_video(MediaClient::video_frame(i / 4, 3000, i == 1), kHigh, i == 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  size_t requests = 0;
  for (const auto& packet : relay.recorded(Command::kRtx)) requests += packet.header.src_id == 1;
  size_t arrived = 0;
  size_t missing = 0;
  for (const auto& packet : relay.recorded(Command::kTransportWideFeedback)) {
    if (packet.header.src_id != 2) continue;
    const auto report = PLAX_delayFeedback::Parse(packet.read<TransportWideDeltaFB>().payload);
    ASSERT_TRUE(report);
    for (const auto& status : report->statuses()) ++(status ? arrived : missing);
  }
  ASSERT_GT(requests, 20u);
  EXPECT_GT(arrived, 80u);
  EXPECT_LE(missing, 2u) << "of " << arrived + missing << ", with " << requests << " requests";
}

// Lets our video grow older than is worth sending again, at once.
void skip_past_video_resend_age() {
  skip_clock_ahead((kVideoResendAgeMs + 150) * 1000);
}

// NACKs as another member's session would send them, from the address of a punched peer: a port of
// its host that it punches us from, as behind a NAT that maps each destination apart, and that our
// round has taken.
class Asker {
 public:
  explicit Asker(Net::InetAddress target) : target_(target) {
    thread_.start_loop();
    socket_.open_without_proxy(Net::AddressFamily::kIpv4, {"127.0.0.1", 0});
    const bool answered = wait_until([&] {
      socket_.send_to(
          target_,
          wire::make_datagram(SUPER_HEADER(Command::kPunchReq, 2, 0, kChannelId), UDPHoleReq()));
      return wait_until([&] { return punch_answers_->load() > 0; }, std::chrono::milliseconds(100));
    });
    if (!answered) ADD_FAILURE() << "the member took no punch of the asker's";
  }
  ~Asker() { thread_.stop(); }

  // Version 1 names the member asked, version 2 only its stream.
  void ask(int version, NackRequest request) {
    NackPacker packer(version, std::make_shared<PacketTsnAllocator>());
    packer.add_nack(request);
    for (const PackedItem& packet : packer.pack()) {
      socket_.send_to(target_, wire::make_datagram(SUPER_HEADER(Command::kRtx, 2, 0, kChannelId),
                                                   TurnData(packet.bytes)));
    }
  }
  // A retransmission of `packet` in the name of member `uid`, as the relay hands them on.
  void resend(uint64_t uid, MediaKind kind, const Bytes& packet) {
    RtxPacker packer(1, std::make_shared<PacketTsnAllocator>());
    packer.add_packets({.uid = uid, .media_type = kind, .packets = {packet}});
    for (const PackedItem& item : packer.pack(/*by_uid=*/true)) send(item.bytes);
  }
  // With the transport-wide number that the datagram carries over the channel id's top bits.
  void send(ByteView payload, uint16_t transport_seq = 0) {
    const uint64_t channel = kChannelId | uint64_t{transport_seq} << 48;
    socket_.send_to(target_, wire::make_datagram(SUPER_HEADER(Command::kRtx, 2, 0, channel),
                                                 TurnData(Bytes(payload.begin(), payload.end()))));
  }

 private:
  const Net::InetAddress target_;
  const std::shared_ptr<std::atomic<int>> punch_answers_ = std::make_shared<std::atomic<int>>(0);
  BASE::EventLoopThread thread_{"asker"};
  UdpTestSock socket_{thread_.loop(),
                      [answers = punch_answers_](const Net::InetAddress&, ByteView datagram) {
                        const auto header = wire::parse<SUPER_HEADER>(datagram);
                        if (header && header->command == Command::kPunchRes) ++*answers;
                      }};
};

// Video too old to be worth sending again is still sent when the request is for any age, under
// the tag of such answers.
TEST(TwoPartyTest, ARequestForAnyAgeGetsEvenOldVideo) {
  service::Service service;
  service::Relay& relay = service.relay();
  const auto address = std::vector{relay.address()};
  auto a = std::make_unique<MediaClient>(1, address, MediaOptions{.punching = true});
  auto b = std::make_unique<MediaClient>(2, address);
  ASSERT_TRUE(a->await_streams(2, kHigh) && b->await_streams(1, kHigh) && a->await("wanted 0"));
  for (uint32_t i = 0; i < 3; ++i)
    a->send_video(MediaClient::video_frame(i, 3000, i == 0), kHigh, i == 0);
  ASSERT_TRUE(wait_until([&] { return b->video_from(1).size() >= 3; }));
  const auto member = relay.member(1);
  ASSERT_TRUE(member);
  skip_past_video_resend_age();
  relay.start_recording();

  NackPacker asker(2, std::make_shared<PacketTsnAllocator>());
  std::vector<uint32_t> sequences(30);
  std::iota(sequences.begin(), sequences.end(), 0);
  for (const uint32_t ssrc : member->published_ssrcs) {
    asker.add_nack({.uid = 1,
                    .ssrc = ssrc,
                    .media_type = MediaKind::kVideo,
                    .has_client_id = false,
                    .has_stream_ssrc = true,
                    .sequences = sequences});
  }
  const auto requests = asker.pack();
  ASSERT_EQ(requests.size(), 1u);
  Asker peer(member->source);
  const auto ask = [&](TagType tag) {
    Bytes request = requests[0].bytes;
    request[0] = static_cast<uint8_t>(tag);
    peer.send(request);
  };
  const auto answers = [&](TagType tag) {
    size_t found = 0;
    for (const auto& packet : relay.recorded(Command::kRtx)) {
      const Bytes payload = packet.read<TurnData>().data;
      found +=
          packet.header.src_id == 1 && !payload.empty() && payload[0] == static_cast<uint8_t>(tag);
    }
    return found;
  };
  // Read in order: the ordinary request has been handled by the time the other is answered.
  ask(TagType::kNack);
  ask(TagType::kNackAnyAge);
  EXPECT_TRUE(wait_until([&] { return answers(TagType::kRtxAnyAge) > 0; }));
  EXPECT_EQ(answers(TagType::kRtx), 0u);
}

// A two-party call through the stand-in relay, member 1 punching, ready once each has subscribed
// to the other's audio: audio reaches a member only then.
struct AudioPair {
  bool ready() { return a->await("join 2") && a->await("audio 0") && b->await("audio 0"); }

  service::Service service;
  service::Relay& relay = service.relay();
  std::unique_ptr<MediaClient> a = std::make_unique<MediaClient>(1, std::vector{relay.address()},
                                                                 MediaOptions{.punching = true});
  std::unique_ptr<MediaClient> b = std::make_unique<MediaClient>(2, std::vector{relay.address()});
};

// Each request is answered from our own streams: one that names another member is not, old video
// comes back as a key frame, and each audio group as copies of its last packet.
TEST(TwoPartyTest, NacksAreAnsweredFromOurOwnStreamsAndOldVideoByAKeyFrame) {
  service::Service service;
  service::Relay& relay = service.relay();
  const auto address = std::vector{relay.address()};
  auto a = std::make_unique<MediaClient>(1, address, MediaOptions{.punching = true});
  auto b = std::make_unique<MediaClient>(2, address);
  ASSERT_TRUE(a->await_streams(2, kHigh) && b->await_streams(1, kHigh));
  // Until then our video has no receiver, and is not sent.
  ASSERT_TRUE(a->await("wanted 0"));
  for (uint32_t i = 0; i < 3; ++i) {
    a->send_video(MediaClient::video_frame(i, 3000, i == 0), kHigh, i == 0);
    a->send_audio(MediaClient::audio_packet(i + 1));
  }
  ASSERT_TRUE(wait_until([&] { return b->video_from(1).size() >= 3; }));
  ASSERT_TRUE(wait_until([&] { return b->audio_from(1).size() >= 3; }));
  const auto member = relay.member(1);
  ASSERT_TRUE(member);
  skip_past_video_resend_age();
  relay.start_recording();
  Asker asker(member->source);
  std::vector<uint32_t> sequences(30);
  std::iota(sequences.begin(), sequences.end(), 0);
  const auto answered = [&](MediaKind kind) {
    RtxPacker reader(2, std::make_shared<PacketTsnAllocator>());
    size_t found = 0;
    for (const auto& packet : relay.recorded(Command::kRtx)) {
      if (packet.header.src_id != 1) continue;
      for (const PackedItem& item : reader.unpack(1, packet.read<TurnData>().data)) {
        found += item.media_type == kind;
      }
    }
    return found;
  };

  asker.ask(
      1,
      {.uid = 99, .media_type = MediaKind::kAudio, .has_client_id = true, .sequences = sequences});
  const size_t key_frames = a->count("key frame 0");
  const auto ask_video = [&] {
    asker.ask(
        1,
        {.uid = 1, .media_type = MediaKind::kVideo, .has_client_id = true, .sequences = sequences});
  };
  // The first request for old video of a stream asks for a key frame at once; another one so
  // soon after does not.
  ask_video();
  EXPECT_TRUE(wait_until([&] { return a->count("key frame 0") == key_frames + 1; }));
  EXPECT_EQ(answered(MediaKind::kAudio), 0u);
  ask_video();

  asker.ask(2, {.uid = 1,
                .ssrc = member->published_ssrcs.front(),
                .media_type = MediaKind::kAudio,
                .has_stream_ssrc = true,
                .sequences = sequences});
  // The three packets come back, in copies by their groups (counted in AudioRepair), after
  // the second request for video has been handled.
  EXPECT_TRUE(wait_until([&] { return answered(MediaKind::kAudio) >= 3; }));
  EXPECT_EQ(answered(MediaKind::kVideo), 0u);
  EXPECT_EQ(a->count("key frame 0"), key_frames + 1);
}

// A peer numbers its repair datagrams transport-wide with its media, and what those numbers show
// missing counts in the downstream loss like missing media.
TEST(TwoPartyTest, GapsInTheTransportWideNumbersOfRepairCountAsDownstreamLoss) {
  service::Service service;
  service::Relay& relay = service.relay();
  const auto address = std::vector{relay.address()};
  auto a = std::make_unique<MediaClient>(1, address, MediaOptions{.punching = true});
  auto b = std::make_unique<MediaClient>(2, address);
  ASSERT_TRUE(a->await("join 2") && b->await("join 1"));
  // Nothing of the peer's reaches us but what the asker sends.
  relay.set_link(2, {.up = {.loss_percent = 100}});
  const auto member = relay.member(1);
  ASSERT_TRUE(member);
  relay.start_recording();
  Asker asker(member->source);
  // Their own numbers have no gaps: every other transport-wide number is missing.
  for (uint32_t number = 1; number <= 100; ++number) {
    Bytes padding(20, 0);
    padding[0] = static_cast<uint8_t>(TagType::kPadding);
    std::memcpy(padding.data() + 1, &number, sizeof number);
    asker.send(padding, static_cast<uint16_t>(2 * number));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Half of them, 128 in 256, after smoothing.
  uint16_t loss_q8 = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        for (const auto& packet : relay.recorded(Command::kDownstreamLoss)) {
          if (packet.header.src_id != 1) continue;
          loss_q8 = std::max(loss_q8, packet.read<ClientDownStreamLossRate>().link.loss_q8);
        }
        return loss_q8 >= 90;
      },
      std::chrono::seconds(5)))
      << loss_q8;
  EXPECT_LE(loss_q8, 128);
}

// A retransmission goes to the member that its item names, not to whoever sent the datagram.
TEST(TwoPartyTest, ARetransmissionReachesTheMemberItNames) {
  AudioPair pair;
  ASSERT_TRUE(pair.ready());
  service::Relay& relay = pair.relay;
  MediaClient* a = pair.a.get();
  MediaClient* b = pair.b.get();
  for (uint32_t i = 1; i <= 3; ++i) b->send_audio(MediaClient::audio_packet(i));
  ASSERT_TRUE(wait_until([&] { return a->audio_from(2).size() == 3; }));
  // The fourth and fifth packets reach us only as the asker sends them again.
  relay.set_link(1, {.down = {.loss_percent = 100}});
  relay.start_recording();
  const Bytes fourth = MediaClient::audio_packet(4);
  const Bytes fifth = MediaClient::audio_packet(5);
  b->send_audio(fourth);
  b->send_audio(fifth);
  ASSERT_TRUE(wait_until([&] { return relay.recorded(Command::kAudio).size() >= 2; }));
  const auto recorded = relay.recorded(Command::kAudio);
  const Bytes sent_fourth = recorded[0].read<TurnData>().data;
  const Bytes sent_fifth = recorded[1].read<TurnData>().data;
  const auto member = relay.member(1);
  ASSERT_TRUE(member);
  Asker asker(member->source);

  // The fifth, in the name of nobody here, goes nowhere. Had it gone to the sender of the datagram,
  // it would be handed on ahead of the fourth, which comes next in the member's own name.
  asker.resend(7, MediaKind::kAudio, sent_fifth);
  asker.resend(2, MediaKind::kAudio, sent_fourth);
  ASSERT_TRUE(wait_until([&] { return a->audio_from(2).size() >= 4; }));
  EXPECT_EQ(a->audio_from(2).size(), 4u);
  EXPECT_EQ(a->audio_from(2).back(), fourth);
}

// Repair datagrams of a kind that nobody knows, and NACKs and retransmissions in the name of
// nobody here, are each a few lines a second however many come, and each kind keeps its own
// count: a flood of one holds back no line of another.
TEST(TwoPartyTest, RepairThatNamesNothingKnownIsAFewLinesASecondOfEachKind) {
  const TempFolder folder;
  ASSERT_TRUE(engine_logger().open({.level = 4, .directory = folder.path(), .name = "engine"}));
  const struct Closed {
    ~Closed() { engine_logger().close(); }
  } closed;
  const auto lines_with = [&](const std::string& text) {
    const std::string log = read_file(folder / "engine.log");
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return static_cast<int64_t>(count);
  };
  AudioPair pair;
  ASSERT_TRUE(pair.ready());
  const auto member = pair.relay.member(1);
  ASSERT_TRUE(member);
  Asker asker(member->source);

  const int64_t flood_start_ms = now_ms();
  Bytes unknown_kind(TsnTag::kSize);
  unknown_kind[0] = 0x3f;
  for (int i = 0; i < 300; ++i) {
    asker.send(unknown_kind);
    asker.ask(
        1, {.uid = 99, .media_type = MediaKind::kAudio, .has_client_id = true, .sequences = {1}});
  }
  // Resends of a media type that nobody knows, then one in the name of nobody here.
  const Bytes packet = MediaClient::audio_packet(1);
  for (int i = 0; i < 300; ++i) asker.resend(2, static_cast<MediaKind>(9), packet);
  asker.resend(7, MediaKind::kAudio, packet);
  EXPECT_TRUE(wait_until([&] { return lines_with("in rtx list") == 1; }));
  const int64_t most_lines = (now_ms() - flood_start_ms) / LogThrottle::kDefaultIntervalMs + 1;
  for (const char* kind : {"Unkown padding type 63", "Unkown uid 99 in nack list",
                           "Unkown retransmission media type 9 from 2"}) {
    EXPECT_GE(lines_with(kind), 1) << kind;
    EXPECT_LE(lines_with(kind), most_lines) << kind;
  }
}

// The relay forwards media encrypted end to end: it sees the heads in clear and nothing else.
TEST_P(MediaPathTest, EveryCipherLeavesOnlyTheHeadsInClear) {
  relay_.start_recording();
  for (const uint32_t type : {2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(type);
    const uint64_t base = type * 10;
    const MediaOptions shared{
        .cipher_type = type, .cipher_key = "a shared secret", .channel_id = base};
    auto a = client(base + 1, shared);
    auto b = client(base + 2, shared);
    // A two-party call has no room for a third.
    auto stranger =
        meeting() ? client(base + 3,
                           {.cipher_type = type, .cipher_key = "a wrong guess", .channel_id = base})
                  : nullptr;
    ASSERT_TRUE(b->await_streams(base + 1, kHigh));
    if (stranger) {
      ASSERT_TRUE(stranger->await_streams(base + 1, kHigh));
    }
    ASSERT_TRUE(a->await("wanted 0"));
    const Bytes audio = MediaClient::audio_packet(7, 60);
    const Bytes frame = MediaClient::video_frame(0, 3000, true);
    a->send_audio(audio);
    a->send_video(frame, kHigh, true);
    ASSERT_TRUE(wait_until([&] { return !b->audio_from(base + 1).empty(); }));
    ASSERT_TRUE(wait_until([&] { return !b->video_from(base + 1).empty(); }));
    EXPECT_EQ(b->audio_from(base + 1).front(), audio);
    EXPECT_EQ(b->video_from(base + 1).front(), frame);

    bool audio_seen = false;
    for (const auto& packet : relay_.recorded(Command::kAudio)) {
      if (packet.header.src_id != base + 1) continue;
      const Bytes data = packet.read<TurnData>().data;
      // Behind the transmission's own head: the clear audio head, then cipher text.
      const auto head = std::search(data.begin(), data.end(), audio.begin(), audio.begin() + 12);
      if (head == data.end()) continue;
      EXPECT_EQ(std::search(data.begin(), data.end(), audio.begin() + 12, audio.begin() + 28),
                data.end());
      audio_seen = true;
    }
    EXPECT_TRUE(audio_seen);
    // A wrong key gives noise that fails, or at least never the original.
    if (!stranger) continue;
    for (const auto& got : stranger->audio_from(base + 1)) EXPECT_NE(got, audio);
    for (const auto& got : stranger->video_from(base + 1)) EXPECT_NE(got, frame);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MediaPathTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Meeting" : "TwoParty"; });

TEST(MeetingTest, ThreeMembersReceiveEachOtherAndSeeComingsAndGoings) {
  service::Service service;
  const auto address = std::vector{service.relay().address()};
  const auto member = [&](uint64_t uid) {
    return std::make_unique<MediaClient>(uid, address, MediaOptions{.meeting = true});
  };
  auto a = member(1);
  auto b = member(2);
  auto c = member(3);
  ASSERT_TRUE(c->await("join 1") && c->await("join 2") && a->await("join 3"));
  ASSERT_TRUE(c->await_streams(1, kLow) && c->await_streams(2, kHigh));
  ASSERT_TRUE(a->await("wanted 2") && b->await("wanted 0"));

  const Bytes frame = MediaClient::video_frame(0, 20'000, true);
  a->send_video(frame, kLow, true);
  b->send_video(frame, kHigh, true);
  for (uint32_t i = 1; i <= 5; ++i) {
    a->send_audio(MediaClient::audio_packet(i));
    b->send_audio(MediaClient::audio_packet(100 + i));
  }
  ASSERT_TRUE(wait_until([&] {
    return c->video_from(1).size() == 1 && c->video_from(2).size() == 1 &&
           c->audio_from(1).size() == 5 && c->audio_from(2).size() == 5 &&
           a->audio_from(2).size() == 5 && b->audio_from(1).size() == 5;
  }));
  EXPECT_EQ(c->video_from(1).front(), frame);
  EXPECT_EQ(c->video_from(2).front(), frame);

  // A member that logs out leaves, and one that comes back joins again and is heard.
  b->session().logout({});
  EXPECT_TRUE(a->await("leave 2") && c->await("leave 2"));
  b = member(2);
  ASSERT_TRUE(a->await("join 2", 2) && b->await("join 1"));
  EXPECT_EQ(a->count("timeout 2"), 0u);
  ASSERT_TRUE(b->await("audio 0"));
  b->send_audio(MediaClient::audio_packet(200));
  EXPECT_TRUE(wait_until([&] { return a->audio_from(2).size() == 6; }));
}

// A member too old to ask for key frames gets them when it comes and, while it is in the
// meeting, once a second.
TEST(MeetingTest, AnOldMemberGetsKeyFramesUnasked) {
  service::Service service;
  const auto address = std::vector{service.relay().address()};
  auto a = std::make_unique<MediaClient>(1, address, MediaOptions{.meeting = true});
  auto b = std::make_unique<MediaClient>(2, address, MediaOptions{.meeting = true});
  ASSERT_TRUE(a->await_streams(2, kHigh) && b->await_streams(1, kHigh) && a->await("wanted 0"));
  const std::string high = "key frame " + std::to_string(static_cast<int>(kHigh));
  uint32_t number = 0;
  const auto send_for = [&](std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    for (; std::chrono::steady_clock::now() < end; ++number) {
      a->send_video(MediaClient::video_frame(number, 1000, number == 0), kHigh, number == 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  send_for(std::chrono::milliseconds(1500));
  const size_t before = a->count(high);

  // Member 2 comes back at version 33, with its streams already known.
  a->session().run_on_media([](SessionMedia& media) { media.add_member(2, 33, true); });
  ASSERT_TRUE(a->await(high, before + 1));
  const size_t joined = a->count(high);
  send_for(std::chrono::milliseconds(3500));
  // Three or four in 3.5 s, with room for a busy machine.
  EXPECT_GE(a->count(high), joined + 2);
  EXPECT_LE(a->count(high), joined + 5);
}

// Media in both directions, and one side stops at a moment that moves on every round.
// A new key reaches our audio at once, while a published stream keeps the cipher that it was
// published with: a member that joined before the change still sees our video, and one that
// joined after it, with the new key, hears our audio.
TEST(MeetingTest, APublishedStreamKeepsItsCipherThroughAChangeOfKey) {
  service::Service service;
  const auto client = [&](uint64_t uid, const std::string& key) {
    return std::make_unique<MediaClient>(
        uid, std::vector{service.relay().address()},
        MediaOptions{.meeting = true, .cipher_type = 2, .cipher_key = key});
  };
  auto a = client(1, "the first key");
  auto b = client(2, "the first key");
  ASSERT_TRUE(b->await_streams(1, kHigh) && a->await("wanted 0"));
  a->session().set_encrypt(2, "the second key");
  auto c = client(3, "the second key");
  ASSERT_TRUE(c->await_streams(1, kHigh) && a->await("join 3"));

  const Bytes audio = MediaClient::audio_packet(7, 60);
  const Bytes frame = MediaClient::video_frame(0, 3000, true);
  a->send_audio(audio);
  a->send_video(frame, kHigh, true);
  ASSERT_TRUE(wait_until([&] { return !b->video_from(1).empty(); }));
  EXPECT_EQ(b->video_from(1).front(), frame);
  ASSERT_TRUE(wait_until([&] { return !c->audio_from(1).empty(); }));
  EXPECT_EQ(c->audio_from(1).front(), audio);
  for (const auto& got : b->audio_from(1)) EXPECT_NE(got, audio);
  for (const auto& got : c->video_from(1)) EXPECT_NE(got, frame);
}

TEST_P(MediaPathTest, StoppingWhileMediaFlowsIsClean) {
  auto a = client(1);
  ASSERT_TRUE(a->await("login 200"));
  const std::jthread talking([&](const std::stop_token& stop) {
    for (uint32_t i = 0; !stop.stop_requested(); ++i) {
      a->send_audio(MediaClient::audio_packet(i));
      if (i % 3 == 0)
        a->send_video(MediaClient::video_frame(i, 9000, i % 30 == 0), kHigh, i % 30 == 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int round = 0; round < 12; ++round) {
    auto b = client(2);
    b->subscribe(1, kHigh);
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 25));
    for (uint32_t i = 0; i < 5; ++i) b->send_audio(MediaClient::audio_packet(i));
    if (round % 3 == 1) b->session().logout({});
    if (round % 3 == 2) b->session().relogin();
    b->session().stop_session();
  }
}

// Only the relay may speak for the members: a stranger who knows every id changes nothing.
TEST(TwoPartyTest, ForgedMediaNoticesAndFeedbackChangeNothing) {
  service::Service service;
  service::Relay& relay = service.relay();
  relay.start_recording();
  const auto address = std::vector{relay.address()};
  auto a = std::make_unique<MediaClient>(1, address);
  auto b = std::make_unique<MediaClient>(2, address);
  ASSERT_TRUE(a->await_streams(2, kHigh) && b->await_streams(1, kHigh) && a->await("audio 0"));
  const auto from_a = relay.recorded(Command::kTurnRefresh);
  ASSERT_FALSE(from_a.empty());
  Net::InetAddress target;
  for (const auto& packet : from_a) {
    if (packet.header.src_id == 1) target = packet.source;
  }

  BASE::EventLoopThread thread("stranger");
  thread.start_loop();
  UdpTestSock stranger(thread.loop(), [](const Net::InetAddress&, ByteView) {});
  stranger.open_without_proxy(Net::AddressFamily::kIpv4, {"127.0.0.1", 0});
  const auto forge = [&](const Net::InetAddress& to, Command command, const auto& body) {
    stranger.send_to(to, wire::make_datagram(
                             SUPER_HEADER(command, 2, relay.address().to_key(), kChannelId), body));
  };
  AppNotifyData key_request;
  // For the low layer, which nothing else asks a key frame of here.
  key_request.data = R"({"c":1,"v":{"serial":1,"ssrc":17}})";
  ClientDownStreamLossRate loss;
  loss.link.loss_q8 = 200;
  for (int round = 0; round < 3; ++round) {
    forge(target, Command::kLogout, TurnLogoutNew_2());
    forge(target, Command::kAppNotify, key_request);
    forge(target, Command::kAudio, TurnData(MediaClient::audio_packet(99)));
    forge(target, Command::kDownstreamLoss, loss);
    forge(target, Command::kPubSub, TurnData(Bytes(40, 1)));
    forge(target, Command::kRtx, TurnData(Bytes(30, 3)));
  }
  // The member's own audio comes through the relay after the forgeries, on the same socket.
  const Bytes real = MediaClient::audio_packet(7);
  b->send_audio(real);
  ASSERT_TRUE(wait_until([&] { return !a->audio_from(2).empty(); }));
  EXPECT_EQ(a->audio_from(2), std::vector<Bytes>{real});
  EXPECT_EQ(a->count("leave 2"), 0u);
  EXPECT_EQ(a->count("key frame 2"), 0u);
  // What the notification socket says counts.
  forge(a->notify_address(), Command::kAppNotify, key_request);
  EXPECT_TRUE(a->await("key frame 2"));
  thread.stop();
}

// A member's malformed datagrams are dropped one by one, whatever their command, and the call goes
// on: bodies that end before their length field, inside a length-prefixed text, or before the
// transmission head that media and repair payloads open with.
TEST(TwoPartyTest, MalformedDatagramsOfAMemberAreDroppedAndTheCallGoesOn) {
  service::Service service;
  service::Relay& relay = service.relay();
  const auto address = std::vector{relay.address()};
  auto a = std::make_unique<MediaClient>(1, address, MediaOptions{.punching = true});
  auto b = std::make_unique<MediaClient>(2, address);
  ASSERT_TRUE(a->await_streams(2, kHigh) && b->await_streams(1, kHigh) && a->await("audio 0"));
  const auto member = relay.member(1);
  ASSERT_TRUE(member);

  BASE::EventLoopThread thread("member 2");
  thread.start_loop();
  UdpTestSock peer(thread.loop(), [](const Net::InetAddress&, ByteView) {});
  peer.open_without_proxy(Net::AddressFamily::kIpv4, {"127.0.0.1", 0});
  const std::vector<Bytes> bodies = {
      {},
      {0x05},
      {0x64, 0x00, 1, 2, 3},  // A text of 100 bytes that holds 3.
      {0x03, 0x00, 1, 2, 3},  // A whole text, too short for a transmission head.
  };
  // As the peer, on the direct path; and on the notification socket, which speaks for the relay.
  const std::vector<Command> from_peer = {Command::kAudio,
                                          Command::kVideoHigh,
                                          Command::kKeyVideoHigh,
                                          Command::kVideoLowAsHigh,
                                          Command::kRtx,
                                          Command::kRcvDeltaFeedback,
                                          Command::kTransportWideFeedback,
                                          Command::kDownstreamLoss,
                                          Command::kPeerRttReq,
                                          Command::kPeerRttRes,
                                          Command::kAppData};
  const std::vector<Command> from_notify = {Command::kAppNotify};
  for (const Bytes& body : bodies) {
    for (const Command command : from_peer) {
      peer.send_to(member->source,
                   wire::make_datagram(SUPER_HEADER(command, 2, 0, kChannelId), body));
    }
    for (const Command command : from_notify) {
      peer.send_to(a->notify_address(),
                   wire::make_datagram(SUPER_HEADER(command, 2, 0, kChannelId), body));
    }
  }
  const Bytes real = MediaClient::audio_packet(7);
  b->send_audio(real);
  ASSERT_TRUE(wait_until([&] { return !a->audio_from(2).empty(); }));
  EXPECT_EQ(a->audio_from(2), std::vector<Bytes>{real});
  EXPECT_EQ(a->count("leave 2"), 0u);
  const Bytes frame = MediaClient::video_frame(0, 3000, true);
  b->send_video(frame, kHigh, true);
  ASSERT_TRUE(wait_until([&] { return !a->video_from(2).empty(); }));
  EXPECT_EQ(a->video_from(2).front(), frame);
  thread.stop();
}

TEST(TwoPartyTest, APeerThatFallsSilentTimesOutAndItsMemberIsFreed) {
  service::Service service;
  const auto address = std::vector{service.relay().address()};
  auto a = std::make_unique<MediaClient>(1, address);
  auto b = std::make_unique<MediaClient>(2, address);
  ASSERT_TRUE(a->await("join 2"));
  const std::weak_ptr<Member> member = a->session_member(2);
  ASSERT_FALSE(member.expired());
  b->session().stop_session();
  EXPECT_TRUE(a->await("timeout 2"));
  EXPECT_TRUE(wait_until([&] { return member.expired(); }));
}

}  // namespace
}  // namespace plax::test
