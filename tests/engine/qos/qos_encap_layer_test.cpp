/*
 * Drives a QosEncapLayer by hand on a simulated clock. Outgoing packets receive transport numbers,
 * a peer object turns those numbers into feedback, and the feedback goes back into the layer,
 * where it moves the rates, the encoder settings and the grades. The video tests attach
 * transmissions whose output is filed in the pacer, then alternate process_pacer() with steps of
 * the clock to decide how much leaves and how much still waits. The last test gives up the
 * simulated clock and runs the layer from several threads.
 */
#include "engine/qos/qos_encap_layer.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "engine/congestion/call_datagram.h"
#include "support/hex.h"
#include "support/simulated_clock.h"
#include "support/wait.h"

namespace plax {
namespace {

using ::testing::ElementsAre;
using enum VideoSimulcastRes;

constexpr uint32_t kSsrc = 0x54;

// The header fields other than the command are the same in every datagram, so tests tell packets
// apart by command, payload or the numbers written later.
Bytes datagram_of(Command command, ByteView payload = Bytes(100)) {
  return wire::make_datagram(SUPER_HEADER(command, 1, 2, 3), TurnData(to_bytes(payload)));
}

// Reads the header back out of the finished bytes, since on_packet_pre_sent() writes the transport
// number into the datagram itself.
SUPER_HEADER header_of(ByteView datagram) {
  PPN::Unpack unpack(datagram);
  return wire::read<SUPER_HEADER>(unpack);
}

// Serves as sender and as receiver. Both ends thus start with FEC version 3, and a test that needs
// an older head changes it on the sending side.
std::shared_ptr<VideoTransmission> video_transmission(MediaKind kind) {
  auto video =
      std::make_shared<VideoTransmission>(4, 5, kind, TransmissionMode::kMediaSession, false);
  video->set_fec_version(3);
  video->enable(true);
  return video;
}

class QosLayer : public ::testing::Test {
 protected:
  // Builds a new layer each time, so a loop can call it for every case. The config and the
  // callbacks are handed over here, which is why tests fill them in beforehand. The result of
  // set_encode_mode() is what init_qos_param() takes, so those two cannot change places.
  void start(EncodeMode mode = EncodeMode::kSmooth, qal::VoVideoProfile profile = {640, 360, 15}) {
    qos.emplace(config, callbacks, false);
    qos->start_pace_sender();
    qos->init_qos_param(qos->set_encode_mode(mode, false));
    qos->set_simulcast_ssrc(kSsrc, profile);
    qos->update_simulcast_total_bitrate();
    qos->set_subscribed_ssrcs(std::array{kSsrc});
    qos->start_pace_send_and_bandwidth_detect(false);
  }

  // Ten packets, 10 ms apart, and the feedback on them. With a queue on the path, they all arrive
  // `queued_ms` after the last one left.
  std::optional<RateReport> exchange(int64_t queued_ms = 0) {
    std::vector<uint16_t> sequences;
    for (int i = 0; i < 10; ++i) {
      Bytes datagram = datagram_of(Command::kVideo, Bytes(1000));
      // The number has to be read after this call, because this is where it is assigned.
      qos->on_packet_pre_sent(datagram, kSsrc);
      clock.advance_ms(10);
      sequences.push_back(header_of(datagram).transport_seq());
      if (queued_ms == 0) peer.on_packet_received(FeedbackStream::kTransportWide, sequences.back());
    }
    clock.advance_ms(queued_ms);
    // The clock stands still in this loop, so with a queue all ten arrive at one instant although
    // they left 10 ms apart; that bunching is what a standing queue looks like to the estimator.
    for (const uint16_t sequence : sequences) {
      if (queued_ms != 0) peer.on_packet_received(FeedbackStream::kTransportWide, sequence);
    }
    return qos->new_qos_v2(*peer.build_feedback_v2(), 1, 0);
  }

  test::SimulatedClock clock;
  SessionConfig config{.call_mode = CallMode::kVideo};
  QosCallbacks callbacks;
  std::optional<QosEncapLayer> qos;
  PLAX_DelayBasedBwe peer;
};

TEST_F(QosLayer, NumbersEveryKindOfPacketInOneRunForNewPeersOnly) {
  int containers = 0;
  callbacks.padding_handler = [&](ByteView) { ++containers; };
  qos.emplace(config, callbacks, false);  // without an estimator as yet
  const auto send = [&](Command command) {
    Bytes datagram = datagram_of(command);
    qos->on_packet_pre_sent(datagram, 0);
    return header_of(datagram).transport_seq();
  };
  // Uses up the numbers 0 to 65533, so that the sends below cross the 16-bit wrap.
  for (int i = 0; i < 65534; ++i) send(Command::kAudio);
  EXPECT_EQ(send(Command::kRtx), 65534);
  // An echo carries 0 and takes no number: the next packet still gets 65535, and the one after it
  // wraps to 0.
  EXPECT_EQ(send(Command::kEcho), 0);
  EXPECT_EQ(send(Command{172}), 65535);
  EXPECT_EQ(send(Command::kVideo), 0);
  EXPECT_EQ(send(Command::kAudio), 1);
  qos->set_peer_version(51);
  // With a peer of version 51 audio is no longer numbered either; had the run gone on, this would
  // be 2.
  EXPECT_EQ(send(Command::kAudio), 0);
  EXPECT_EQ(containers, 1);
  // An empty datagram has no header to write into and must simply be tolerated.
  qos->on_packet_pre_sent({}, 0);
}

TEST_F(QosLayer, CutsAFrameIntoPacketsBehindTheirHeaders) {
  start();
  std::vector<std::string> heads;
  std::vector<bool> last_flags;
  const auto receiver = video_transmission(MediaKind::kVideo);
  receiver->unpacked_output = [&](const UnpackedPacket& packet) {
    heads.push_back(test::to_hex(packet.payload.first(10)));
  };
  const auto video = video_transmission(MediaKind::kVideo);
  video->packet_output = [&](ByteView packet, const SendContext& context) {
    receiver->unpack_video_packet(packet, MediaKind::kVideo, kSsrc);
    last_flags.push_back(context.last_of_frame);
  };
  qos->set_video_transmissions(kSsrc, video, nullptr);

  // The 650 bytes are cut into 300 + 300 + 50. Each head holds the frame number 7, the index, the
  // count 3 and the length with its low byte first: 2c01 is 300 and 3200 is 50.
  EXPECT_EQ(qos->pack_video_fec({Bytes(650, 0xAA), kSsrc, false, 7}), 3u);
  EXPECT_THAT(heads,
              ElementsAre("0700000000032c01aaaa", "0700000001032c01aaaa", "0700000002033200aaaa"));
  EXPECT_THAT(last_flags, ElementsAre(false, false, true));
  // An index of 299 and a count of 300 do not fit one byte each, so the head has ffff in their
  // place and both follow as 16-bit values, 2b01 and 2c01.
  EXPECT_EQ(qos->pack_video_fec({Bytes(1300 * 300), kSsrc, false, 8}), 300u);
  EXPECT_EQ(heads.back(), "08000000ffff2b012c01");
  // No transmission was set for key frames, so a key frame yields no packets.
  EXPECT_EQ(qos->pack_video_fec({Bytes(650), kSsrc, true, 9}), 0u);
}

TEST_F(QosLayer, ASharedDocumentArrivesWholeUnderAnOlderFecHead) {
  start(EncodeMode::kShareDoc);
  // The session's loss is taken over only after 5 s without feedback, hence a check on either side
  // of the clock step. Without that loss there would be little reason to send the repair this test
  // depends on.
  qos->set_session_upstream_loss({.video_percent = 20});
  qos->check_qos(1, 1, 80);
  clock.advance_ms(5000);
  qos->check_qos(1, 1, 80);
  for (int fec_version : {0, 1}) {
    size_t arrived = 0;
    size_t sent = 0;
    const auto receiver = video_transmission(MediaKind::kKeyVideo);
    receiver->unpacked_output = [&](const UnpackedPacket&) { ++arrived; };
    const auto key = video_transmission(MediaKind::kKeyVideo);
    key->set_fec_version(fec_version);
    key->packet_output = [&](ByteView packet, const SendContext&) {
      // Every eighth packet is lost, repair packets included, so the receiver can reach 64 only by
      // rebuilding what is missing. Its own FEC version stays 3 while the sender's is 0 or 1.
      if (++sent % 8 != 0) receiver->unpack_video_packet(packet, MediaKind::kKeyVideo, kSsrc);
    };
    qos->set_video_transmissions(kSsrc, nullptr, key);
    // The return value counts the packets of the frame, not the repair sent along with them.
    EXPECT_EQ(qos->pack_video_fec({Bytes(1300 * 64), kSsrc, true}), 64u);
    EXPECT_EQ(arrived, 64u) << fec_version;
  }
}

TEST_F(QosLayer, EmptyingTheVideoQueueWithdrawsOnlyTheKeyPacketsInIt) {
  std::vector<VideoSimulcastRes> key_frames_lost;
  // Has to be set before start(), which passes the callbacks to the layer.
  callbacks.key_frame_lost = [&](VideoSimulcastRes layer) { key_frames_lost.push_back(layer); };
  start();
  const auto regular = video_transmission(MediaKind::kVideo);
  const auto key = video_transmission(MediaKind::kKeyVideo);
  uint32_t newest_tsn = 0;
  for (const auto& [video, type] :
       {std::pair{regular, MediaType::kVideo}, {key, MediaType::kKeyVideo}}) {
    // The type is captured by value because the lambda outlives this turn of the loop.
    video->packet_output = [&, type = type](ByteView packet, const SendContext&) {
      Bytes datagram = datagram_of(Command::kVideo, packet);
      newest_tsn = peek_call_datagram(datagram).tsn;
      qos->send_packet_to_pacer({.bytes = std::move(datagram), .media_type = type, .ssrc = kSsrc});
    };
  }
  qos->set_video_transmissions(kSsrc, regular, key);
  for (int i = 0; i < 20; ++i) exchange();

  // The key frame goes in first, so four turns of the pacer let its beginning out while its end
  // and the whole of the next frame may still wait.
  qos->pack_video_fec({Bytes(150'000), kSsrc, true});
  qos->pack_video_fec({Bytes(100'000), kSsrc, false});
  for (int i = 0; i < 4; ++i, clock.advance_ms(5)) qos->process_pacer();
  qos->drop_video_frame_if_need();
  EXPECT_EQ(qos->pacer_backlog().video, 0u);
  EXPECT_TRUE(qos->take_statistics().streams[kSsrc].long_jump);

  // Moves past the round trip within which a request for a fresh packet would go unanswered.
  clock.advance_ms(300);
  // Each transmission numbers its own packets, so this one number can be asked of both. The
  // regular packet is still resent, while the key packet of that number was withdrawn; key packet
  // 0 had already left and stays answerable.
  const std::array asked{newest_tsn - 1};
  EXPECT_EQ(regular->get_retransmissions(asked, MediaKind::kVideo, true).packets.size(), 1u);
  const std::array first_and_dropped{0u, asked[0]};
  EXPECT_THAT(key->get_retransmissions(first_and_dropped, MediaKind::kKeyVideo, true).sequences,
              ElementsAre(0));
  // Its receivers need another key frame, which is asked for once.
  EXPECT_THAT(key_frames_lost, ElementsAre(kHigh));

  // Frames alone given up stay answerable, and ask for none.
  qos->pack_video_fec({Bytes(250'000), kSsrc, false});
  for (int i = 0; i < 4; ++i, clock.advance_ms(5)) qos->process_pacer();
  qos->drop_video_frame_if_need();
  EXPECT_EQ(qos->pacer_backlog().video, 0u);
  EXPECT_THAT(key_frames_lost, ElementsAre(kHigh));
}

// A request for video that still waits in the pacer is answered by the packet itself when it
// leaves, and one that comes within a round trip of its leaving by nothing else either: a copy
// would go out ahead of it, or just behind it. What left a round trip ago is sent again, and so is
// what a queue clear gave up.
TEST_F(QosLayer, VideoAskedForWhileInThePacerIsLeftToTheOriginal) {
  start();
  const auto regular = video_transmission(MediaKind::kVideo);
  // Two records of the same numbers: `filed` grows when a packet enters the pacer, `departed` when
  // it leaves through the socket. A packet in the first and not in the second is still waiting or
  // was given up.
  std::vector<uint32_t> filed;
  regular->packet_output = [&](ByteView packet, const SendContext&) {
    Bytes datagram = datagram_of(Command::kVideo, packet);
    filed.push_back(peek_call_datagram(datagram).tsn);
    qos->send_packet_to_pacer(
        {.bytes = std::move(datagram), .media_type = MediaType::kVideo, .ssrc = kSsrc});
  };
  std::vector<uint32_t> departed;
  qos->set_pacer_socket([&](const Net::InetAddress&, ByteView datagram) {
    const CallDatagram sent = peek_call_datagram(datagram);
    if (sent.command == Command::kVideo) departed.push_back(sent.tsn);
  });
  qos->set_video_transmissions(kSsrc, regular, nullptr);
  for (int i = 0; i < 20; ++i) exchange();
  // Follows the path of a real request: the layer first strikes out the numbers that are not due
  // for a copy, then the transmission looks up what remains. True means that exactly one packet
  // would be resent.
  const auto answered = [&](uint32_t sequence) {
    const std::array asked{sequence};
    const std::vector<uint32_t> sent = qos->left_the_pacer(kSsrc, MediaKind::kVideo, asked);
    return regular->get_retransmissions(sent, MediaKind::kVideo, false).packets.size() == 1;
  };

  // Ten milliseconds of pacing, meant to release a few packets and leave most of the 150,000 bytes
  // queued.
  const auto send_a_little = [&] {
    for (int i = 0; i < 2; ++i, clock.advance_ms(5)) qos->process_pacer();
  };
  qos->pack_video_fec({Bytes(150'000), kSsrc, false});
  send_a_little();
  ASSERT_FALSE(departed.empty());
  const uint32_t early = departed.back();
  const uint32_t last = filed.back();
  // Past the history's round trip, counted from when the packets were filed.
  clock.advance_ms(300);
  // Both packets were filed at the same moment, so their age in the history cannot explain the
  // difference; it comes from one having left and the other not.
  EXPECT_TRUE(answered(early));
  EXPECT_FALSE(answered(last));

  send_a_little();
  // Makes sure that something new has left, or `late` would be the same packet as `early` and the
  // next check would be meaningless.
  ASSERT_NE(departed.back(), early);
  const uint32_t late = departed.back();
  EXPECT_FALSE(answered(late));
  EXPECT_FALSE(answered(last));
  clock.advance_ms(250);
  EXPECT_TRUE(answered(late));

  qos->drop_video_frame_if_need();
  ASSERT_EQ(qos->pacer_backlog().video, 0u);
  // Shows that `last` did not leave just before the queue was cleared, so the answer below is due
  // to the clear.
  ASSERT_NE(departed.back(), last);
  EXPECT_TRUE(answered(last));
}

// A receiver that asks for a key frame can decode nothing of the stream until it comes. While the
// link is backed up, the frames and the repair that wait for it in the pacer are given up, and
// what was sent is not resent. So they are in a two-party call on a congested path, where our
// packets stand in a queue, however short the pacer's queue, since the one who asks is the only
// receiver; but not in a meeting, whose other members still decode them, nor while the path keeps
// up, as under loss alone.
TEST_F(QosLayer, AKeyFrameAskedForDoesNotQueueBehindWhatItReplaces) {
  // The expected value follows one rule: a backed-up pacer drops in any call, and a congested path
  // alone drops only when the call is not a meeting.
  struct Case {
    bool meeting;
    bool backed_up;
    bool congested;
    bool dropped;
  };
  for (const auto& [meeting, backed_up, congested, dropped] :
       {Case{false, false, false, false}, Case{false, false, true, true},
        Case{false, true, false, true}, Case{true, false, true, false},
        Case{true, true, false, true}}) {
    SCOPED_TRACE(testing::Message() << "meeting " << meeting << ", backed up " << backed_up
                                    << ", congested " << congested);
    config.meeting = meeting;
    start();
    const auto regular = video_transmission(MediaKind::kVideo);
    const auto key = video_transmission(MediaKind::kKeyVideo);
    std::vector<uint32_t> sent;
    for (const auto& [video, type] :
         {std::pair{regular, MediaType::kVideo}, {key, MediaType::kKeyVideo}}) {
      video->packet_output = [&, type = type](ByteView packet, const SendContext&) {
        Bytes datagram = datagram_of(Command::kVideo, packet);
        sent.push_back(peek_call_datagram(datagram).tsn);
        qos->send_packet_to_pacer(
            {.bytes = std::move(datagram), .media_type = type, .ssrc = kSsrc});
      };
    }
    qos->set_video_transmissions(kSsrc, regular, key);
    for (int i = 0; i < 20; ++i) exchange();
    // Ten packets that stand for 300 ms make the path congested while the pacer's own queue stays
    // short.
    if (congested) exchange(300);
    const uint32_t bandwidth_bps = qos->bandwidth_estimate_bps();
    ASSERT_GT(bandwidth_bps, 0u);

    // A second's worth of video backs the link up; a tenth of one does not.
    const size_t frame_bytes = bandwidth_bps / 8 / (backed_up ? 1 : 10);
    qos->pack_video_fec({Bytes(frame_bytes), kSsrc, false});
    const uint32_t first_sent = sent.front();
    // Lets the head of the frame leave, so that `first_sent` can stand for video that is already
    // on its way when the key frame is asked for.
    qos->process_pacer();
    Bytes repair = datagram_of(Command::kRtx, Bytes(500));
    // Taken before the datagram is moved into the pacer, since the bytes are gone from `repair`
    // afterwards.
    const size_t repair_bytes = repair.size();
    qos->send_packet_to_pacer(
        {.bytes = std::move(repair), .media_type = MediaType::kVideoRtx, .ssrc = kSsrc});
    // Belongs to no video stream, so it has to stay in the pacer when the stream's video and
    // repair are dropped.
    qos->send_packet_to_pacer(
        {.bytes = datagram_of(Command::kRtx, Bytes(50)), .media_type = MediaType::kNack});
    const PacerBacklog before = qos->pacer_backlog();
    ASSERT_GT(before.video, 0u);

    EXPECT_EQ(qos->on_key_frame_asked(kHigh).dropped, dropped);
    const PacerBacklog after = qos->pacer_backlog();
    // Past the round trip of a congested path, and still young enough to be resent.
    clock.advance_ms(500);
    const std::array asked{first_sent};
    const size_t resent =
        regular->get_retransmissions(asked, MediaKind::kVideo, false).packets.size();
    // Where nothing is dropped, the backlog must be untouched and the packet that left must still
    // be resent on request.
    if (!dropped) {
      EXPECT_EQ(after.total(), before.total());
      EXPECT_EQ(resent, 1u);
      continue;
    }
    EXPECT_EQ(after.video, 0u);
    // Compared as a difference, not with 0, so that anything else counted under the same heading
    // must still be there.
    EXPECT_EQ(after.video_rtx, before.video_rtx - repair_bytes);
    EXPECT_EQ(resent, 0u);

    // A key frame that already waits is what the receiver wants, and stays with what follows it.
    qos->pack_video_fec({Bytes(frame_bytes), kSsrc, true});
    qos->pack_video_fec({Bytes(1000), kSsrc, false});
    const uint64_t key_and_after = qos->pacer_backlog().video;
    // No new key frame is to be made, and the regular frame behind the waiting one must survive
    // too, since it builds on that key frame.
    EXPECT_FALSE(qos->on_key_frame_asked(kHigh).make);
    EXPECT_EQ(qos->pacer_backlog().video, key_and_after);
  }
}

// A key frame that still waits in the pacer reaches the receiver before any made now, which would
// only queue behind it: a request then makes none. Once it has left, the next request makes one.
TEST_F(QosLayer, AKeyFrameThatStillWaitsAnswersTheRequestsForOne) {
  for (const bool meeting : {false, true}) {
    SCOPED_TRACE(testing::Message() << "meeting " << meeting);
    config.meeting = meeting;
    start();
    const auto regular = video_transmission(MediaKind::kVideo);
    const auto key = video_transmission(MediaKind::kKeyVideo);
    for (const auto& [video, type] :
         {std::pair{regular, MediaType::kVideo}, {key, MediaType::kKeyVideo}}) {
      video->packet_output = [&, type = type](ByteView packet, const SendContext&) {
        qos->send_packet_to_pacer(
            {.bytes = datagram_of(Command::kVideo, packet), .media_type = type, .ssrc = kSsrc});
      };
    }
    qos->set_video_transmissions(kSsrc, regular, key);
    for (int i = 0; i < 20; ++i) exchange();
    // With no key frame in the pacer the request has to be met by a new one; this is the baseline
    // for the refusals below.
    EXPECT_TRUE(qos->on_key_frame_asked(kHigh).make);

    qos->pack_video_fec({Bytes(qos->bandwidth_estimate_bps() / 8 / 10), kSsrc, true});
    qos->pack_video_fec({Bytes(1000), kSsrc, false});
    // One turn sends a part of the key frame at most, and the rest must still count as a key frame
    // that waits.
    qos->process_pacer();
    ASSERT_GT(qos->pacer_backlog().video, 0u);
    EXPECT_FALSE(qos->on_key_frame_asked(kHigh).make);
    // Asked twice, because the first refusal must not be taken for an answer that has been given.
    EXPECT_FALSE(qos->on_key_frame_asked(kHigh).make);

    // Bounded at 400 turns, so a pacer that stalls fails the check after the loop and does not
    // hang the test. An exchange on every twentieth turn keeps feedback coming, without which the
    // layer would regard the path as silent.
    for (int round = 0; round < 400 && qos->pacer_backlog().video > 0; ++round) {
      clock.advance_ms(5);
      qos->process_pacer();
      if (round % 20 == 19) exchange();
    }
    ASSERT_EQ(qos->pacer_backlog().video, 0u);
    EXPECT_TRUE(qos->on_key_frame_asked(kHigh).make);
  }
}

TEST_F(QosLayer, RunsWithEveryRateSizeAndIntervalAtZero) {
  config.rates = {0, 0, 0, 0, 0, 0, 0};
  // With every rate at zero a ratio computed from rates could turn out as zero; the encoder must
  // still get a positive one.
  callbacks.codec_setting = [](uint32_t, int32_t, float ratio, auto) { EXPECT_GT(ratio, 0); };
  for (int variant = 0; variant < 20; ++variant) {
    config.use_bbr = variant % 2 == 0;
    // Five encode modes with four variants each. Variant 6, for instance, is mode 6 / 4 + 1 = 2
    // under BBR, as 6 is even, with redundancy suspended, as 6 % 4 is 2. The empty profile adds a
    // size and frame rate of zero.
    start(EncodeMode{variant / 4 + 1}, {});
    qos->set_red_suspended(variant % 4 >= 2);
    qos->send_packet_to_pacer(
        {.bytes = datagram_of(Command::kVideo), .media_type = MediaType::kVideoRtx});
    for (int round = 0; round < 20; ++round) {
      // The last five rounds switch to audio, so the change of mode is also made with every rate
      // at zero.
      qos->set_voip_mode(round < 15 ? CallMode::kVideo : CallMode::kAudio);
      qos->check_video_arq_buffer();
      qos->drop_video_frame_if_need();
      qos->check_qos(0, 0, 0);
      qos->check_upstream_net_state(qos->calc_upstream_loss_rate(), 0);
      qos->set_video_encode_info(0, 0, 0, kSsrc);
      // Feedback has to yield a rate report even when there is no rate to share out.
      EXPECT_TRUE(exchange());
      qos->set_video_rate_threshold(0);
    }
  }
}

TEST_F(QosLayer, CallbacksMayCallBack) {
  std::vector<uint32_t> seen;
  callbacks.frame_rate = [&](uint32_t, uint32_t) {
    // Calls into the layer from inside its own callback. If callbacks ran while the layer held a
    // lock that this getter needs, the test would hang here.
    seen.push_back(qos->get_ssrc_by_simulcast_res(kHigh));
  };
  start();
  exchange();
  EXPECT_THAT(seen, ElementsAre(kSsrc));
}

TEST_F(QosLayer, ABypassLiveCapsTheFrameRate) {
  int32_t fps = 0;
  callbacks.codec_setting = [&](uint32_t, int32_t new_fps, float, auto) { fps = new_fps; };
  config.meeting = true;
  start(EncodeMode::kSmooth, {320, 180, 30});
  // Replaces the 30 fps of the profile by 24, which is therefore the rate expected whenever the
  // live is off.
  qos->get_set_bitrate_by_resolution({320, 180, 24}, kHigh);
  for (bool live : {false, true, false}) {
    qos->set_rtmp_live(live);
    // The setting reaches the encoder through the rate updates that feedback triggers, so some
    // exchanges have to follow each change.
    for (int i = 0; i < 5; ++i) exchange();
    EXPECT_EQ(fps, live ? 15 : 24);
  }
}

TEST_F(QosLayer, AnOldRemoteStopsPacingUntilFeedbackProvesOtherwise) {
  start();
  SUPER_HEADER old_header;
  old_header.version = 31;
  qos->stop_pace_send_for_incompatible_remote(old_header);
  // The plain start is refused once the remote is known to be old, while the forced one below goes
  // through.
  qos->start_pace_send_and_bandwidth_detect(false);
  EXPECT_TRUE(qos->is_pace_send_and_bandwidth_detect_off());
  qos->start_pace_send_and_bandwidth_detect(true);
  exchange();
  // The same header that stopped pacing before has no effect now, because feedback has arrived in
  // the meantime.
  qos->stop_pace_send_for_incompatible_remote(old_header);
  EXPECT_FALSE(qos->is_pace_send_and_bandwidth_detect_off());
}

TEST_F(QosLayer, BelievesTheSessionsLossWhenFeedbackStops) {
  start();
  qos->set_session_upstream_loss({.video_percent = 12, .audio_percent = 7});
  exchange();
  // One millisecond short of 5 s the loss of 0 from the last feedback still holds. At 5000 ms the
  // session's video loss of 12 replaces it, not the audio loss of 7, and the round trip becomes
  // the 80 passed to check_qos().
  clock.advance_ms(4999);
  qos->check_qos(1, 1, 80);
  EXPECT_EQ(qos->current_loss_percent(), 0);
  clock.advance_ms(1);
  qos->check_qos(1, 1, 80);
  EXPECT_EQ(qos->current_loss_percent(), 12);
  EXPECT_EQ(qos->round_trips().media.average_ms(), 80);
}

TEST_F(QosLayer, AWorseGradeCountsAtOnceAndABetterOneWaits) {
  start();
  // Returns 9 when there is no new grade to report, a value that none of the grades expected here
  // has.
  const auto check = [&](uint32_t loss) {
    const auto grade = qos->check_upstream_net_state({loss, 0}, 1);
    return grade ? static_cast<int>(*grade) : 9;
  };
  std::vector<int> grades;
  // A grade of 0 needs three checks in a row, at the beginning and again after the bad one, while
  // a loss of 60 gives grade 2 on its first check.
  for (uint32_t loss : {10, 10, 10, 60, 0, 0, 0}) grades.push_back(check(loss));
  EXPECT_THAT(grades, ElementsAre(9, 9, 0, 2, 9, 9, 0));

  // With pacing off, the grade rests on how long ago video was last sent directly: 499 ms changes
  // nothing and 500 ms gives -1. Someone who only watches sends no video, so joining the audience
  // brings the grade back to 0.
  qos->stop_pace_send_and_bandwidth_detect();
  qos->on_video_sent_directly();
  clock.advance_ms(499);
  EXPECT_EQ(check(0), 9);
  clock.advance_ms(1);
  EXPECT_EQ(check(0), -1);
  qos->set_audience_mode(true);
  EXPECT_EQ(check(0), 0);
}

TEST_F(QosLayer, AnswersArrivalsWithFeedbackAndCountsLateOnes) {
  start();
  const auto receive = [&](uint16_t sequence) {
    clock.advance_ms(50);
    // The transport number sits in the top 16 bits of the 64-bit field, hence the shift by 48.
    return qos->on_recv_transport_seq_packet({Command::kAudio, 1, 2, uint64_t{sequence} << 48}, 8,
                                             9);
  };
  EXPECT_FALSE(receive(65534));
  EXPECT_FALSE(receive(1));
  // The numbers cross the wrap and arrive out of order. The third arrival, 100 ms after the first,
  // brings the feedback, which is addressed to 2 and carries the ids 8 and 9 given with the
  // arrival.
  const SUPER_HEADER header = receive(65535).value().header;
  EXPECT_EQ(
      std::tie(header.command, header.version, header.src_id, header.dst_id, header.channel_id),
      std::tuple(Command::kTransportWideFeedback, 0, 8u, 2u, 9u));
  // The totals fit a jump to 13 that passes over 2 numbers, a repeat that adds nothing and a
  // return to 10, which lies 3 behind.
  for (uint32_t tsn : {10, 13, 13, 10}) qos->on_recv_media_packet({}, tsn, MediaType::kAudio, 8, 9);
  EXPECT_EQ(qos->late_arrivals().count, 2u);
  EXPECT_EQ(qos->late_arrivals().distance, 2u + 3u);

  EXPECT_EQ(qos->unwrap_seq(65535), 65535u);
  // A small number after 65535 is read as past the wrap, 65536 + 1, and the next line steps back
  // across it without adding another turn.
  EXPECT_EQ(qos->unwrap_seq(1), 65537u);
  EXPECT_EQ(qos->unwrap_seq(65534), 65534u);
}

TEST(QosNotices, FrameJumpsAreNeitherRepeatedNorOvertaken) {
  std::vector<bool> requests;
  QosNotices notices(
      {.frame_jump = [&](bool enable, uint32_t, auto) { requests.push_back(enable); }});
  notices.set_frame_jump(true, 1, kSsrc);
  // Takes the batch but runs it last, as a thread that was held up would do.
  const QosNotices::Batch slow_thread = notices.take();
  notices.set_frame_jump(false, 1, kSsrc);
  notices.set_frame_jump(false, 1, kSsrc);
  for (const auto& notice : notices.take()) notice();
  for (const auto& notice : slow_thread) notice();
  // The repeated `false` is announced once, and the older `true` is dropped when its turn comes,
  // since running it would leave the encoder with an outdated request.
  EXPECT_THAT(requests, ElementsAre(false));
}

TEST(QosThreads, SenderPacerReceiverAndSessionRunAtOnce) {
  // Declared before the layer, whose pacer still adds to it until the layer is destroyed.
  std::atomic<int> rate_steps = 0;
  QosEncapLayer qos({.call_mode = CallMode::kVideo}, {.frame_jump = [](auto...) {}});
  const auto video = video_transmission(MediaKind::kVideo);
  video->packet_output = [&](ByteView packet, const SendContext&) {
    qos.send_packet_to_pacer({.bytes = datagram_of(Command::kVideo, packet),
                              .media_type = MediaType::kVideo,
                              .ssrc = kSsrc});
  };
  qos.set_video_transmissions(kSsrc, video, nullptr);
  qos.init_qos_param({});
  qos.set_simulcast_ssrc(kSsrc, {640, 360, 15});
  qos.set_subscribed_ssrcs(std::array{kSsrc});
  qos.start_pace_sender();
  qos.start_pace_send_and_bandwidth_detect(true);
  // The layer is its own peer.
  qos.set_pacer_socket([&](const Net::InetAddress&, ByteView datagram) {
    // Each departing packet is treated as an arrival at once, and the resulting feedback goes back
    // into the same layer, so the loop of sending and rating closes without a network.
    const auto feedback = qos.on_recv_transport_seq_packet(header_of(datagram), 1, 2);
    if (feedback && qos.new_qos_v2(feedback->body, 1, 0)) ++rate_steps;
  });

  // Declared last, so it is joined before the layer and the transmission it uses are destroyed.
  std::jthread sender([&] {
    EXPECT_TRUE(test::wait_until([&] {
      qos.pack_video_fec({Bytes(200), kSsrc});
      qos.drop_video_frame_if_need();
      return rate_steps >= 8;
    }));
  });
  // Plays the session: it changes streams and reads statistics while the other thread packs
  // frames. Both loops end once eight rate steps have been counted, so neither can finish before
  // pacing and feedback have really run.
  EXPECT_TRUE(test::wait_until([&] {
    qos.set_simulcast_ssrc(kSsrc, {640, 360, 15});
    qos.update_simulcast_total_bitrate();
    qos.check_qos(1, 1, 50);
    qos.take_statistics();
    return rate_steps >= 8;
  }));
}

}  // namespace
}  // namespace plax
