/*
 * Drives PacedSender by hand on a simulated clock and measures what leaves it. start() builds a
 * pacer without a thread of its own, and run() alternates clock steps with process(). The pre-send
 * hook notes the order and bytes of each media type, while the socket callback splits the traffic
 * into media and padding. Hooks that a test adds must be set before start(), which hands them to
 * the pacer. Two tests stand apart: one compares IntervalBudget with itself, the other uses the
 * real thread.
 */
#include "engine/congestion/paced_sender.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cctype>
#include <map>
#include <string>

#include "support/simulated_clock.h"
#include "support/wait.h"

namespace plax {
namespace {

using ::testing::ElementsAre;
using enum MediaType;

// The payload is filled with ones because the fixture's socket callback takes a packet that is
// empty or starts with 0 for padding.
PacedPacket packet_of(MediaType type, size_t size = 1000) {
  return {.bytes = Bytes(size, 1), .destination = {"127.0.0.1", 9}, .media_type = type};
}

class Pacer : public ::testing::Test {
 protected:
  // May be called repeatedly in a test: emplace() destroys the previous pacer first. The clock,
  // order and sent_bytes carry on; only the two byte totals start again from zero.
  void start(uint32_t kbps, bool no_pacing_factor = true) {
    hooks.pre_send_hook = [this](PacedPacket& packet) {
      order.push_back(packet.media_type);
      sent_bytes[packet.media_type] += std::ssize(packet.bytes);
    };
    hooks.get_padding_packet = [](PacedPacket& packet) {
      packet.destination = {"127.0.0.1", 9};
      return true;
    };
    pacer.emplace(PacedSender::Options{.no_pacing_factor = no_pacing_factor, .own_thread = false},
                  hooks);
    pacer->set_socket([this](const Net::InetAddress&, ByteView bytes) {
      (bytes.empty() || bytes.front() == 0 ? padding_bytes : media_bytes) += std::ssize(bytes);
    });
    pacer->start(kbps);
    // With no minimum and a very high maximum, neither limit affects the rate until a test sets
    // its own.
    pacer->set_min_pacing_and_max_padding_bitrate(0, 100'000);
    media_bytes = padding_bytes = 0;
  }
  void fill(int packets, size_t size = 1000) {
    for (; packets > 0; --packets) pacer->insert_packet(packet_of(kVideo, size));
  }
  // Rounds of a real thread last no whole number of milliseconds.
  void run(int64_t ms) {
    // Each round takes 5.4 ms, so a run overshoots: run(1) is one round, run(10) two, and run(20)
    // four, or 21.6 ms.
    for (const int64_t end_ms = now_ms() + ms; now_ms() < end_ms; pacer->process()) {
      clock.advance_us(5400);
    }
  }

  test::SimulatedClock clock;
  PacedSender::Hooks hooks;
  std::optional<PacedSender> pacer;
  std::vector<MediaType> order;
  std::map<MediaType, int64_t> sent_bytes;
  int64_t media_bytes = 0;
  int64_t padding_bytes = 0;
};

TEST_F(Pacer, KeepsItsRateOverTenSeconds) {
  for (uint32_t kbps : {10, 50, 300, 2000, 8000}) {
    start(kbps);
    // A packet is 1000 bits, so ten seconds use up kbps * 10 of them. The extra tenth keeps the
    // queue from running dry: 3301 packets against 3000 at 300 kbit/s.
    fill(static_cast<int>(kbps) * 11 + 1, 125);
    run(10'000);
    EXPECT_NEAR(media_bytes * 8 / 10'000.0, kbps, 0.01 * kbps);
  }
}

TEST_F(Pacer, PacingFactorMinimumMaximumAndAFullWindowSetTheRate) {
  start(100, false);
  // The four measurements below need about 312'500 of these 500'000 bytes, so the queue never
  // limits the rate.
  fill(5000, 100);
  const auto measure_kbps = [this] {
    media_bytes = 0;
    run(2000);
    return media_bytes * 8 / 2000.0;
  };
  EXPECT_NEAR(measure_kbps(), 400, 4);
  pacer->set_min_pacing_and_max_padding_bitrate(600, 1000);
  EXPECT_NEAR(measure_kbps(), 600, 6);
  // A maximum below the minimum wins.
  pacer->set_min_pacing_and_max_padding_bitrate(600, 200);
  EXPECT_NEAR(measure_kbps(), 200, 2);
  pacer->set_budget_build_up(false);
  EXPECT_NEAR(measure_kbps(), 50, 1);
}

// While the window is closed the budget only trickles, and a debt is repaid at that pace. The owner
// is asked every round whether the window has drained open; once it has, the debt goes at the full
// rate and the link does not idle for the rest of it.
TEST_F(Pacer, AsksEveryRoundWhetherAClosedWindowHasOpened) {
  int64_t opens_ms = 0;
  int asked = 0;
  // The hook calls back into the pacer, which therefore has to accept set_budget_build_up() in the
  // middle of a round.
  hooks.window_closed_hook = [&] {
    ++asked;
    if (now_ms() >= opens_ms) pacer->set_budget_build_up(true);
  };
  struct Case {
    int64_t open_after_ms;
    int64_t min_wait_ms, max_wait_ms;
  };
  // A debt of nearly 1300 bytes: 26 ms at 400 kbit/s, 208 ms at the trickle.
  for (const Case& c : {Case{20, 20, 60}, Case{10'000, 150, 220}}) {
    start(400);
    fill(1, 1300);
    run(10);
    ASSERT_EQ(media_bytes, 1300);
    pacer->set_budget_build_up(false);
    opens_ms = now_ms() + c.open_after_ms;
    asked = 0;
    // This packet has to wait until the debt left by the first is repaid, so the time until 2600
    // bytes are out measures the repayment. In the second case the window stays closed throughout,
    // as the loop gives up after 1000 ms.
    fill(1, 1300);
    const int64_t closed_ms = now_ms();
    while (media_bytes < 2600 && now_ms() - closed_ms < 1000) run(1);
    EXPECT_GE(now_ms() - closed_ms, c.min_wait_ms) << c.open_after_ms;
    EXPECT_LE(now_ms() - closed_ms, c.max_wait_ms) << c.open_after_ms;
    if (c.open_after_ms < 100) {
      const int asked_while_closed = asked;
      run(100);
      EXPECT_EQ(asked, asked_while_closed) << "nothing to ask once it is open";
    }
  }
}

TEST_F(Pacer, ServesItsQueuesByPriority) {
  start(100);
  for (MediaType type : {kKeyVideo, kVideo, kNack, kVideoRtx, kAudio, kAudioRtx}) {
    EXPECT_TRUE(pacer->insert_packet(packet_of(type)));
  }
  EXPECT_FALSE(pacer->insert_packet(packet_of(MediaType{3})));
  // Repair packets and kNack share this figure, 1000 bytes each.
  EXPECT_EQ(pacer->backlog().video_rtx, 2000u);
  // At 100 kbit/s a packet costs 80 ms, and plain audio is not charged. The four others ahead of
  // kVideo leave at about 0, 80, 160 and 240 ms, so at 300 ms kVideo is still queued and the new
  // audio packet overtakes it.
  run(300);
  pacer->insert_packet(packet_of(kAudio));
  run(500);
  EXPECT_THAT(order, ElementsAre(kAudioRtx, kAudio, kNack, kVideoRtx, kKeyVideo, kAudio, kVideo));
}

// Each letter is a queued packet: P an ordinary one of the stream asked for, K one of its key
// frames, and p and k those of another stream.
TEST_F(Pacer, GivesUpAStreamsOrdinaryVideoAheadOfItsLatestKeyFrame) {
  struct Case {
    std::string queue;
    std::string taken;
    std::string left;
  };
  // Without a key frame of stream 1 all its ordinary packets go, as in "PpP"; the k in "kPp" makes
  // no difference. In "PKPpKP" the latest K decides, so both P before it are taken and the one
  // after it stays, since it may build on that key frame.
  const Case cases[] = {
      {"", "", ""},         {"PpP", "PP", "p"},       {"kPp", "P", "kp"},
      {"PKKP", "P", "KKP"}, {"PpKpKP", "P", "pKpKP"}, {"PKPpKP", "PP", "KpKP"},
  };
  const auto letters = [](const std::deque<PacedPacket>& packets) {
    std::string text;
    for (const PacedPacket& packet : packets) {
      const bool key = packet.media_type == kKeyVideo;
      text += packet.ssrc == 1 ? (key ? 'K' : 'P') : (key ? 'k' : 'p');
    }
    return text;
  };
  for (const Case& c : cases) {
    start(100);
    for (const char letter : c.queue) {
      PacedPacket packet = packet_of(std::tolower(letter) == 'k' ? kKeyVideo : kVideo);
      packet.ssrc = std::isupper(letter) ? 1 : 2;
      pacer->insert_packet(std::move(packet));
    }
    pacer->insert_packet(packet_of(kVideoRtx));
    EXPECT_EQ(letters(pacer->take_video_before_key_frame(1)), c.taken) << c.queue;
    EXPECT_EQ(pacer->backlog().video, 1000 * c.left.size()) << c.queue;
    // This empties the queue, so the backlog has to be checked first.
    EXPECT_EQ(letters(pacer->take_video_queue()), c.left) << c.queue;
    EXPECT_EQ(pacer->backlog().video_rtx, 1000u);
  }
}

TEST_F(Pacer, GivesUpOnlyTheRepairOfTheStreamAskedFor) {
  start(100);
  // Of stream 1 only the two kVideoRtx packets may go. Its kNack stays, as do the packets with
  // ssrc 2 and 0, although all of them count as video_rtx backlog.
  for (const auto& [type, ssrc] :
       {std::pair{kVideoRtx, 1u}, {kNack, 1u}, {kVideoRtx, 2u}, {kVideoRtx, 0u}, {kVideoRtx, 1u}}) {
    PacedPacket packet = packet_of(type);
    packet.ssrc = ssrc;
    pacer->insert_packet(std::move(packet));
  }
  EXPECT_EQ(pacer->take_video_rtx(1).size(), 2u);
  EXPECT_EQ(pacer->backlog().video_rtx, 3000u);
  run(500);
  EXPECT_THAT(order, ElementsAre(kNack, kVideoRtx, kVideoRtx));
}

TEST_F(Pacer, PadsOnlyWhenIdleAndOnlyUpToTheBitrate) {
  start(800);
  pacer->set_padding_paused(false);
  run(500);
  EXPECT_EQ(padding_bytes, 0) << "before the first media";
  // 110'000 bytes last 1.1 s at 800 kbit/s, so media is still waiting after the first second. In
  // the next one the final 10'000 bytes go out and padding fills the rest, making 200'000 bytes
  // over both.
  fill(110);
  run(1000);
  EXPECT_EQ(padding_bytes, 0) << "with media waiting";
  run(1000);
  EXPECT_NEAR(media_bytes + padding_bytes, 200'000, 4000);

  pacer->set_padding_paused(true);
  padding_bytes = 0;
  run(500);
  EXPECT_EQ(padding_bytes, 0);
}

// Beside a backlog of video, another kind arrives at a quarter of the rate.
TEST_F(Pacer, ChargesRepairLikeVideoButLetsAudioPass) {
  struct Case {
    MediaType beside;
    int64_t video_kbps;
  };
  for (const Case& c :
       {Case{kAudio, 400}, Case{kAudioRtx, 300}, Case{kVideoRtx, 300}, Case{kNack, 300}}) {
    start(400);
    // start() leaves this map alone, so the previous case would otherwise be counted in.
    sent_bytes.clear();
    const int64_t start_ms = now_ms();
    // Each pass queues 2000 bytes of video, twice what the rate allows, and 250 bytes of the other
    // kind. As a pass lasts 21.6 ms, that kind really runs at 92.6 kbit/s, not 100, which the
    // tolerance of 10 covers; for the same reason the elapsed time is measured.
    for (int ms = 0; ms < 4000; ms += 20) {
      fill(16, 125);
      pacer->insert_packet(packet_of(c.beside, 125));
      pacer->insert_packet(packet_of(c.beside, 125));
      run(20);
    }
    const int64_t elapsed_ms = now_ms() - start_ms;
    EXPECT_NEAR(sent_bytes[kVideo] * 8 / elapsed_ms, c.video_kbps, 10)
        << static_cast<int>(c.beside);
    EXPECT_NEAR(sent_bytes[c.beside] * 8 / elapsed_ms, 100, 10) << static_cast<int>(c.beside);
  }
}

TEST_F(Pacer, PadsOnlyWhatAudioLeavesOfTheBitrate) {
  start(400);
  pacer->set_padding_paused(false);
  const int64_t start_ms = now_ms();
  for (int ms = 0; ms < 4000; ms += 20) {
    pacer->insert_packet(packet_of(kAudio, 125));
    pacer->insert_packet(packet_of(kAudio, 125));
    run(20);
  }
  // Audio is not held back, but it does reduce the padding: about 93 kbit/s of audio leaves some
  // 307 for it.
  EXPECT_NEAR((media_bytes + padding_bytes) * 8 / (now_ms() - start_ms), 400, 12);
}

TEST_F(Pacer, NeitherAStallNorAHugePacketUpsetsIt) {
  start(80);
  // At 80 kbit/s, 10 bytes per ms, this packet would take 6 s to pay off. With the debt capped at
  // 5000 bytes, the small packets follow after about 500 ms.
  fill(1, 60'000);
  fill(100, 100);
  run(530);
  EXPECT_GT(media_bytes, 60'000) << "the debt is limited to half a second";

  media_bytes = 0;
  // Five seconds would be worth 50'000 bytes, but one round may add only 100 ms, ten packets of
  // 100 bytes.
  clock.advance_ms(5000);
  pacer->process();
  EXPECT_EQ(media_bytes, 1000) << "a round makes up for 100 ms at most";
}

TEST_F(Pacer, ReportsWaitsAndFrameEnds) {
  std::vector<std::string> events;
  const auto record = [&](std::string name) {
    return [&events, name](auto... values) {
      events.push_back((name + ... + (" " + std::to_string(static_cast<int64_t>(values)))));
    };
  };
  // This replaces the whole set of hooks, so it has to come before start(), which then adds its
  // own two.
  hooks = {.video_queue_delay_hook = record("video waited"),
           .audio_queue_delay_hook = record("audio waited"),
           .av_timestamp_gap_hook = record("gap"),
           .video_enqueued_hook = record("queued"),
           .video_sent_hook = record("sent")};
  start(1000);
  pacer->insert_packet(
      {.media_type = kVideo, .capture_timestamp = 700, .ssrc = 0x14, .last_of_frame = true});
  run(10);
  // The gap is audio minus video timestamp, 660 - 700 = -40.
  pacer->insert_packet({.media_type = kAudio, .capture_timestamp = 660});
  clock.advance_ms(20);
  pacer->process();
  EXPECT_THAT(events, ElementsAre("queued 0 700", "video waited 10", "sent 0 700",
                                  "audio waited 20", "gap -40"));
}

TEST(IntervalBudget, RoundsSkippedInSleepCountAsRoundsWould) {
  struct Case {
    int64_t debt_bytes;
    bool can_build_up;
    int64_t slept_ms;
  };
  for (const Case& c : {Case{0, true, 3}, Case{0, true, 100'003}, Case{20'000, true, 1'002},
                        Case{20'000, true, 80}, Case{30'000, false, 7'001}}) {
    IntervalBudget replayed(400);
    IntervalBudget stepped(400);
    for (IntervalBudget* budget : {&replayed, &stepped}) {
      budget->use_budget(c.debt_bytes);
      budget->set_build_up(c.can_build_up);
    }
    replayed.increase_budget_in_rounds(c.slept_ms, 5);
    // Whole rounds come first, then the remainder: 1'002 ms is 200 rounds of 5 ms and one of 2 ms.
    for (int64_t ms = 0; ms + 5 <= c.slept_ms; ms += 5) stepped.increase_budget(5);
    stepped.increase_budget(c.slept_ms % 5);
    EXPECT_EQ(replayed.bytes_remaining(), stepped.bytes_remaining()) << c.slept_ms;
    // One round at 400 kbit/s is 250 bytes, so even 100 s of sleep may leave no more than 322.
    EXPECT_LT(replayed.bytes_remaining(), 400 * 5 / 8 + 72 + 1) << "no burst saved up";
  }
}

TEST(PacerThread, SendsUntilStoppedAndStartsAgain) {
  // Atomic because the pacer's thread counts while the test reads. Declared before the pacer, it
  // also outlives it.
  std::atomic<int> sent = 0;
  PacedSender pacer({}, {});
  pacer.set_socket([&](const Net::InetAddress&, ByteView) { ++sent; });
  for (int goal : {20, 40}) {
    // While stopped, the pacer refuses packets. One kept by mistake would push the count past the
    // goal, and the wait is for equality.
    EXPECT_FALSE(pacer.insert_packet(packet_of(kAudio)));
    pacer.start(2000);
    for (int i = 0; i < 20; ++i) pacer.insert_packet(packet_of(kAudio));
    EXPECT_TRUE(test::wait_until([&] { return sent == goal; }));
    pacer.stop();
  }
}

}  // namespace
}  // namespace plax
