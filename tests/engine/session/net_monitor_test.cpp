// The receive-side loss figures: sequence windows, the loss computed from them, the members'
// period losses, and the drift of video frames on arrival.
#include "engine/session/net_monitor.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "engine/qos/received_sequences.h"
#include "engine/session/frame_delay_tracker.h"
#include "engine/session/loss_count.h"

namespace plax {
namespace {

using enum SequenceType;

void add(NetMonitor& monitor, uint64_t uid, SequenceType type,
         std::initializer_list<uint32_t> sequences) {
  for (const uint32_t sequence : sequences) monitor.update_seq_window(uid, sequence, type);
}

TEST(SequenceWindow, EachComputationTakesOnlyWhatCameSince) {
  SequenceWindow window;
  for (const uint32_t sequence : {10u, 11u, 13u}) window.add(sequence);
  EXPECT_EQ(window.first, 10u);
  EXPECT_EQ(window.end, 14u);
  uint32_t lost = 0;
  EXPECT_EQ(window.take_difference(lost), 4u);
  EXPECT_EQ(lost, 1u);
  EXPECT_EQ(window.take_difference(lost), 0u);
  EXPECT_EQ(lost, 1u);
  // A late packet and a duplicate fill more than the new span: nothing is lost.
  for (const uint32_t sequence : {12u, 12u, 14u}) window.add(sequence);
  EXPECT_EQ(window.take_difference(lost), 1u);
  EXPECT_EQ(lost, 1u);
}

// The windows of every member and the repair window make the downstream loss, whose smoothing
// truncates; the transport-wide window makes its own, whose smoothing rounds.
TEST(NetMonitor, DownstreamLossOverTheWindowsAndTransportWideApart) {
  NetMonitor monitor;
  add(monitor, 1, kAudio, {10, 11, 13});
  EXPECT_EQ(monitor.get_down_loss_rate().instant_q8, 64u);
  EXPECT_EQ(monitor.get_transport_loss_rate().instant_q8, 0u);

  // Two members' video and key frames and the repair datagrams, in full but for 18 key frames.
  add(monitor, 2, kVideo, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
  add(monitor, 2, kKeyVideo, {100, 119});  // 20 expected, 2 came.
  add(monitor, 3, kVideo, {500, 501, 502, 503, 504, 505, 506, 507, 508, 509});
  for (uint32_t sequence = 1000; sequence < 1050; ++sequence) {
    monitor.update_seq_window(0, sequence, kRepair);
  }
  // The window of member 1 goes on from 14; 14 to 17 bring nothing lost.
  add(monitor, 1, kAudio, {14, 15, 16, 17});
  // 20 + 20 + 10 + 50 + 4 = 104 expected, 18 lost: 18 * 256 / 104.
  const DownLoss down = monitor.get_down_loss_rate();
  EXPECT_EQ(down.instant_q8, 44u);

  const DownLoss none = monitor.get_down_loss_rate();
  EXPECT_EQ(none.instant_q8, 0u);

  for (uint32_t sequence = 0; sequence < 100; ++sequence) {
    if (sequence % 10 != 5) monitor.update_transport_seq(sequence);
  }
  EXPECT_EQ(monitor.get_down_loss_rate().instant_q8, 0u);
  const DownLoss transport = monitor.get_transport_loss_rate();
  EXPECT_EQ(transport.instant_q8, 25u);
  EXPECT_EQ(transport.smoothed_q8, 21u);                          // 21.25
  EXPECT_EQ(monitor.get_transport_loss_rate().smoothed_q8, 18u);  // 17.85, rounded
}

TEST(NetMonitor, DownstreamSmoothingFollowsARiseQuicklyAndAFallSlowly) {
  NetMonitor monitor;
  add(monitor, 1, kVideo, {10, 11, 13});
  EXPECT_EQ(monitor.get_down_loss_rate().smoothed_q8, 54u);  // 0.85 * 64 = 54.4
  EXPECT_EQ(monitor.get_down_loss_rate().smoothed_q8, 45u);  // 0.85 * 54 = 45.9, truncated
  // Nothing at all to compute from is no loss.
  NetMonitor empty;
  EXPECT_EQ(empty.get_down_loss_rate().instant_q8, 0u);
  EXPECT_EQ(empty.get_transport_loss_rate().instant_q8, 0u);
}

// The transport-wide numbers come unwrapped. When the first one heard lies just past the 16-bit
// wrap, one sent before it may still arrive; the window must go on counting after it.
TEST(NetMonitor, TransportLossGoesOnAfterAStragglerFromBeforeTheWrap) {
  ReceivedSequences sequences;
  NetMonitor monitor;
  const auto receive = [&](uint16_t sequence) {
    monitor.update_transport_seq(sequences.unwrap_seq(sequence));
  };
  for (const uint16_t sequence : {2, 65534, 3}) receive(sequence);
  EXPECT_EQ(monitor.get_transport_loss_rate().instant_q8, 0u);
  for (uint16_t sequence = 4; sequence < 104; ++sequence) {
    if (sequence % 10 != 5) receive(sequence);
  }
  EXPECT_EQ(monitor.get_transport_loss_rate().instant_q8, 25u);  // 10 of 100
}

TEST(NetMonitor, AMemberThatJoinsAgainNumbersAfreshAndStaysKnown) {
  NetMonitor monitor;
  for (uint32_t sequence = 100; sequence < 110; ++sequence) {
    monitor.update_seq_window(1, sequence, kAudio);
    monitor.update_seq_window(0, sequence, kRepair);
    monitor.update_transport_seq(sequence);
  }
  add(monitor, 2, kVideo, {7});
  monitor.update_audio_loss(1, 3, 109);
  EXPECT_EQ(monitor.get_down_loss_rate().instant_q8, 0u);
  (void)monitor.get_transport_loss_rate();

  monitor.reset_member(1);
  EXPECT_TRUE(monitor.has_received(1, kAudio));
  EXPECT_FALSE(monitor.has_received(1, kVideo));
  EXPECT_TRUE(monitor.has_received(2, kVideo));
  EXPECT_FALSE(monitor.has_received(3, kAudio));
  EXPECT_FALSE(monitor.has_received(0, kRepair));
  EXPECT_TRUE(monitor.take_stat_map().empty());

  // Numbers below the old ones start the windows again; without the reset they would be lost in
  // the old span.
  add(monitor, 1, kAudio, {5, 6, 8});
  EXPECT_EQ(monitor.get_down_loss_rate().instant_q8, 64u);
  for (const uint32_t sequence : {1u, 3u}) monitor.update_transport_seq(sequence);
  EXPECT_EQ(monitor.get_transport_loss_rate().instant_q8, 85u);  // 1 in 3

  monitor.clear_received(1);
  EXPECT_FALSE(monitor.has_received(1, kAudio));
  EXPECT_TRUE(monitor.has_received(2, kVideo));
}

// Only a member that sends both audio and regular video counts, and only while it stays. Audio
// counts wherever its numbers go: a meeting's members number theirs transport-wide.
TEST(NetMonitor, ActiveMembersHaveSentBothAudioAndVideo) {
  NetMonitor monitor;
  const auto audio = [&](uint64_t uid) { monitor.update_audio_loss(uid, 0, 1); };
  audio(1);
  add(monitor, 1, kVideo, {1});
  audio(2);
  add(monitor, 3, kVideo, {1});
  add(monitor, 4, kAudio, {1});  // A window alone is no sign of audio.
  add(monitor, 4, kVideo, {1});
  audio(5);
  add(monitor, 5, kKeyVideo, {1});
  audio(6);
  add(monitor, 6, kVideo, {1});
  const uint64_t members[] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(monitor.count_active(members), 2);
  EXPECT_EQ(monitor.count_active(std::span(members, 1)), 1);
  monitor.clear_received(6);
  EXPECT_EQ(monitor.count_active(members), 1);
}

// What a member that has left was heard sending goes with it: its windows, its activity and its
// period losses, while what the others sent stays.
TEST(NetMonitor, AMemberThatLeftTakesEverythingOfItsOwnWithIt) {
  NetMonitor monitor;
  for (const uint64_t uid : {1u, 2u}) {
    monitor.update_audio_loss(uid, 1, 10);
    add(monitor, uid, kKeyVideo, {1});
    monitor.update_video_loss(uid, false, 1, 3);
  }
  add(monitor, 1, kVideo, {1, 5});
  add(monitor, 2, kVideo, {1, 3});
  monitor.forget_member(1);
  for (const SequenceType type : {kAudio, kVideo, kKeyVideo}) {
    EXPECT_FALSE(monitor.has_received(1, type));
  }
  EXPECT_TRUE(monitor.has_received(2, kVideo));
  const uint64_t members[] = {1, 2};
  EXPECT_EQ(monitor.count_active(members), 1);
  EXPECT_EQ(monitor.take_stat_map().count(1), 0u);
  EXPECT_EQ(monitor.take_stat_map_2().count(1), 0u);
  // Only the member who stays counts in the loss: 1 of its 4 packets.
  EXPECT_EQ(monitor.get_down_loss_rate().instant_q8, 256u / 4);
}

// Each period counts the loss of its own packets, not what the member lost before.
TEST(NetMonitor, PeriodLossesAreOfThePeriodAndTheVideoKindsAreSummed) {
  NetMonitor monitor;
  LossCount audio;
  for (const uint32_t sequence : {5u, 6u, 9u}) {
    monitor.update_audio_loss(1, audio.on_packet(sequence), sequence);
  }
  EXPECT_EQ(monitor.take_stat_map(),
            (LossRecords{{1, {.lost = 2, .first = 5, .highest = 9, .span = 4}}}));
  EXPECT_TRUE(monitor.take_stat_map().empty());
  for (const uint32_t sequence : {10u, 11u, 12u, 8u}) {
    monitor.update_audio_loss(1, audio.on_packet(sequence), sequence);
  }
  EXPECT_EQ(monitor.take_stat_map(),
            (LossRecords{{1, {.lost = 0, .first = 10, .highest = 12, .span = 2}}}));
  // A gap of 40 counts 9.
  for (const uint32_t sequence : {13u, 53u}) {
    monitor.update_audio_loss(1, audio.on_packet(sequence), sequence);
  }
  EXPECT_EQ(monitor.take_stat_map().at(1).lost, 9u);

  LossCount regular;
  LossCount key;
  for (const uint32_t sequence : {1u, 2u, 4u, 5u}) {
    monitor.update_video_loss(1, false, regular.on_packet(sequence), sequence);
  }
  for (const uint32_t sequence : {1u, 4u}) {
    monitor.update_video_loss(1, true, key.on_packet(sequence), sequence);
    monitor.update_video_loss(2, true, 0, sequence);
  }
  const LossRecords video = monitor.take_stat_map_2();
  ASSERT_EQ(video.size(), 1u);  // Key frames alone are not reported.
  EXPECT_EQ(video.at(1).lost, 1u + 2u);
  EXPECT_EQ(video.at(1).span, 4u + 3u);
  EXPECT_TRUE(monitor.take_stat_map_2().empty());
}

struct Frame {
  uint64_t stream;
  uint64_t timestamp_ms;
  int64_t received_ms;
  bool regular;
  int64_t max_ms;
  int64_t min_ms;
  int32_t frames;
};

TEST(FrameDelayTracker, FollowsTheDriftOfArrivalFromCapture) {
  const Frame frames[] = {
      {7, 1000, 50'000, true, 0, 0, -1},    // Another stream: only marked.
      {7, 1033, 50'040, true, 0, 0, 0},     // The baseline.
      {7, 1066, 50'090, true, 17, 0, 1},    // 50 - 33
      {7, 1100, 50'110, false, 17, 0, 1},   // -14 : the sum is 3; key frames are not counted.
      {7, 1133, 50'120, true, 17, -20, 2},  // -23
      {7, 90'000'000'001, 50'200, true, 17, -20, 2},  // No capture time.
      {9, 1166, 50'500, true, 17, -20, 2},            // A switch of stream,
      {9, 1200, 50'600, true, 17, -20, 3},            // a new baseline,
      {9, 1233, 50'700, true, 47, -20, 4},            // and the sum goes on from -20: -20 + 67.
  };
  FrameDelayTracker tracker;
  for (const Frame& frame : frames) {
    tracker.track(frame.stream, frame.timestamp_ms, frame.received_ms, frame.regular);
    EXPECT_EQ(tracker.max_ms(), frame.max_ms) << frame.timestamp_ms;
    EXPECT_EQ(tracker.min_ms(), frame.min_ms) << frame.timestamp_ms;
    EXPECT_EQ(tracker.frames(), frame.frames) << frame.timestamp_ms;
  }
}

}  // namespace
}  // namespace plax
