#include "engine/recovery/nack_respond.h"

#include <gmock/gmock.h>

#include <tuple>

#include "base/engine_log.h"
#include "fixtures.h"

namespace plax::test {
namespace {

struct Responder : NackRespond {
  explicit Responder(MediaKind media, TransmissionMode mode = kSession)
      : NackRespond(mode, media == kAudio), kind(media) {
    enable(true);
  }
  void file(uint32_t sequence, uint32_t copies = 0) {
    add_sent_packet(sequence, numbered_payload(sequence), copies, kind, copies > 0, now);
  }
  // One letter for each request: Resent, Key frame needed, or '-' for a silent refusal.
  std::string ask(uint32_t sequence, std::initializer_list<int> pauses_ms, bool bypass = false) {
    std::string outcomes;
    for (const int pause_ms : pauses_ms) {
      const RtxAnswer answer = respond({&sequence, 1}, bypass, now += pause_ms);
      outcomes += !answer.packets.empty() ? 'R' : answer.need_key_frame ? 'K' : '-';
    }
    return outcomes;
  }

  MediaKind kind;
  int64_t now = 10'000;
};

TEST(NackRespond, VideoIsResentOncePerRoundTripUntilItIsTooOld) {
  Responder responder(kVideo);
  responder.file(1);
  EXPECT_EQ(responder.ask(1, {200, 1, 200, 249, 201, 1}), "-R-RK-");
  EXPECT_EQ(responder.ask(1, {0}, true), "R");
  EXPECT_EQ(responder.stat().video, (ArqRespondStat::Medium{4, 3, 0, 3, 1}));

  responder.set_rtt(20);
  responder.file(2);
  EXPECT_EQ(responder.ask(2, {50, 1, 51, 51, 51, 51, 51, 51, 51, 1}), "-RRRRRRRKR");

  responder.set_low_bandwidth(true);
  responder.file(3);
  EXPECT_EQ(responder.ask(3, {51, 51}), "RK");
}

TEST(NackRespond, AudioIsResentTwiceUnlessTheRoundTripIsLong) {
  Responder responder(kAudio);
  responder.file(1, 3);
  responder.file(2, 2);
  const RtxAnswer answer = responder.respond(std::vector<uint32_t>{2, 9, 1}, false, 10'201);
  EXPECT_THAT(answer.sequences, testing::ElementsAre(2, 1));
  EXPECT_EQ(answer.packets.at(0), numbered_payload(2));
  EXPECT_EQ(answer.redundancy_count, 2U);
  EXPECT_EQ(responder.stat().audio.redundant_pkts, 5U);
  EXPECT_EQ(responder.ask(1, {1000, 1000}), "R-");
  responder.set_rtt(651);
  EXPECT_EQ(responder.ask(2, {0}), "-");
}

TEST(NackRespond, HistoryIsBoundedAndKeyedByTheFullNumber) {
  for (const auto& [mode, capacity] : {std::pair{kSession, 975U}, {kLive, 2600U}}) {
    Responder responder(kVideo, mode);
    for (uint32_t tsn = 60'000; tsn <= 132'000; ++tsn) {
      responder.add_sent_packet(mode == kLive ? tsn & 0xFFFF : tsn, Bytes{1}, 0, kVideo, false,
                                responder.now);
    }
    EXPECT_EQ(responder.ask(132'000, {201}), "R");
    EXPECT_EQ(responder.ask(132'001 - capacity, {0}), "R");
    EXPECT_EQ(responder.ask(132'000 - capacity, {0}), "K");
  }
}

// A key frame's packets, seconds apart, filled a record of 975 packets for an hour of call. Video
// packets that will never be sent again are forgotten as the next ones are filed; sound and the
// live push keep their full record.
TEST(NackRespond, AVideoRecordForgetsPacketsTooOldToSendAgain) {
  for (const auto& [media, mode, held] : {std::tuple{MediaKind::kKeyVideo, kSession, false},
                                          {kVideo, kSession, false},
                                          {kAudio, kSession, true},
                                          {MediaKind::kKeyVideo, kLive, true}}) {
    Responder responder(media, mode);
    responder.file(1);
    responder.file(2);
    responder.now += 3001;
    responder.file(3);
    EXPECT_EQ(responder.ask(1, {0}, true), held ? "R" : "K") << int(media) << int(mode);
    EXPECT_EQ(responder.ask(3, {201}, true), "R");
  }
  // Within the limit, nothing is forgotten.
  Responder responder(MediaKind::kKeyVideo);
  responder.file(1);
  responder.now += 3000;
  responder.file(2);
  EXPECT_EQ(responder.ask(1, {0}, true), "R");
}

TEST(NackRespond, FollowsWhatThePacerDidWithAPacket) {
  Responder responder(kVideo);
  for (uint32_t tsn = 1; tsn <= 5; ++tsn) responder.file(tsn);
  responder.deactivate_after(1, 3);
  responder.set_sent_time(4, responder.now + 100);
  responder.set_created_time(5, responder.now + 500);
  EXPECT_THAT(responder.respond(std::vector<uint32_t>{1, 2, 3, 4}, false, 10'250).sequences,
              testing::ElementsAre(1));
  EXPECT_EQ(responder.ask(5, {1000}), "R");
}

TEST(NackRespond, LogsARequestToAnEmptyHistory) {
  engine_logger().set_level(8);
  engine_logger().set_enabled(true);
  EXPECT_EQ(Responder(kVideo).ask(1, {0}), "K");
  engine_logger().close();
}

}  // namespace
}  // namespace plax::test
