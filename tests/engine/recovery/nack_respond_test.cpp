#include "engine/recovery/nack_respond.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <tuple>

#include "base/engine_log.h"
#include "fixtures.h"
#include "support/temp_folder.h"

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
  responder.set_departure_time(5, responder.now + 500);
  EXPECT_THAT(responder.respond(std::vector<uint32_t>{1, 2, 3, 4}, false, 10'250).sequences,
              testing::ElementsAre(1));
  EXPECT_EQ(responder.ask(5, {1000}), "R");
}

// Each departure must land on its own packet, and on no other, whether it follows the last one,
// comes out of order, names a packet not held, or follows one that has since been forgotten.
TEST(NackRespond, ADepartureLandsOnItsOwnPacket) {
  struct Case {
    std::vector<uint32_t> departures;
    std::vector<uint32_t> later_departures;  // After 202 to 300 are filed, with a capacity of 50.
  };
  std::vector<uint32_t> in_order;
  for (uint32_t tsn = 2; tsn <= 200; tsn += 2) in_order.push_back(tsn);
  const Case cases[] = {
      {in_order, {}},
      {{200, 2, 100, 102, 104, 41, 1, 201, 5000, 106, 150, 199}, {}},
      {{196, 198, 200}, {202, 204, 300}},
  };
  for (const Case& c : cases) {
    Responder responder(kVideo);
    for (uint32_t tsn = 2; tsn <= 200; tsn += 2) responder.file(tsn);
    const int64_t left_ms = responder.now + 1000;
    std::set<uint32_t> departed;
    for (const uint32_t tsn : c.departures) {
      responder.set_departure_time(tsn, left_ms);
      departed.insert(tsn);
    }
    uint32_t last = 200;
    if (!c.later_departures.empty()) {
      responder.set_capacity(50);
      for (last = 202; last <= 300; last += 2) responder.file(last);
      last -= 2;
      for (const uint32_t tsn : c.later_departures) {
        responder.set_departure_time(tsn, left_ms);
        departed.insert(tsn);
      }
    }
    // Within a round trip of its departure a packet is not sent again; after it, it is young
    // enough. The others are too old by then, and what is not held asks for a key frame.
    std::string answers, expected;
    for (const int64_t after_ms : {100, 201}) {
      for (uint32_t tsn = 2; tsn <= last; tsn += 2) {
        const RtxAnswer answer = responder.respond({&tsn, 1}, false, left_ms + after_ms);
        answers += !answer.packets.empty() ? 'R' : answer.need_key_frame ? 'K' : '-';
        const bool held = tsn >= (c.later_departures.empty() ? 2U : 202U);
        if (!held) {
          expected += 'K';
        } else if (departed.contains(tsn)) {
          expected += after_ms == 100 ? '-' : 'R';
        } else {
          expected += after_ms == 100 ? 'K' : '-';  // A key frame is asked for once.
        }
      }
    }
    EXPECT_EQ(answers, expected) << c.departures.size();
  }
}

// Nothing else limits how often a packet is resent at any age but the round trip.
TEST(NackRespond, AnyAgeRequestsKeepAResendLimit) {
  static_assert(NackRespond::kMaxAnyAgeVideoResends == 7);
  Responder responder(kVideo, kLive);
  responder.file(1);
  EXPECT_EQ(responder.ask(1, {201, 201, 201, 201, 201, 201, 201, 201, 201}, true), "RRRRRRRK-");
  // An honest request at any age is still answered, however old the packet.
  responder.file(2);
  responder.now += 60'000;
  EXPECT_EQ(responder.ask(2, {0}, true), "R");
}

class NackRespondLog : public testing::Test {
 protected:
  NackRespondLog() {
    engine_logger().open({.level = 8, .directory = folder_.path(), .name = "engine"});
  }
  ~NackRespondLog() override { engine_logger().close(); }

  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    std::istringstream text(test::read_file(folder_ / "engine.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  test::TempFolder folder_;
};

// A NACK of every audio packet, repeated, once wrote a line for every number that had been sent
// twice already, and another for every one resent.
TEST_F(NackRespondLog, ARequestIsOneLineWithItsCounts) {
  Responder responder(kAudio);
  std::vector<uint32_t> asked;
  for (uint32_t tsn = 1; tsn <= 300; ++tsn) {
    responder.file(tsn);
    asked.push_back(tsn);
  }
  for (uint32_t tsn = 1000; tsn < 1500; ++tsn) asked.push_back(tsn);
  for (const size_t answered : {300, 300, 0}) {
    EXPECT_EQ(responder.respond(asked, false, responder.now += 300).packets.size(), answered);
  }
  const auto written = lines();
  ASSERT_EQ(written.size(), 3U);
  EXPECT_THAT(written[0], testing::HasSubstr("not_find 500 (first tsn 1000"));
  EXPECT_THAT(written[0], testing::HasSubstr("rtx 300 (largest send_cnt 1)"));
  EXPECT_THAT(written[2], testing::HasSubstr("resent_enough 300"));
}

TEST_F(NackRespondLog, ARepeatedLineIsHeldToAFewASecond) {
  Responder responder(kVideo);
  responder.file(1);
  const std::vector<uint32_t> asked{2, 3, 4};
  // 100 requests over a second, while nothing new is sent.
  for (int i = 0; i < 100; ++i) responder.respond(asked, false, responder.now += 10);
  std::vector<std::string> refusals;
  for (const std::string& line : lines()) {
    if (line.find("not_respond_pkt") != std::string::npos) refusals.push_back(line);
  }
  ASSERT_EQ(refusals.size(), 1000 / LogThrottle::kDefaultIntervalMs);
  EXPECT_THAT(refusals.back(), testing::HasSubstr("24 lines held back"));
  EXPECT_LE(lines().size(), 2 * refusals.size());
}

// A request for packets never sent, which only the debug level shows, once took the turn of the
// next request's refusal; at the info level neither line was then written.
TEST_F(NackRespondLog, EachKindOfLineIsHeldBackOnItsOwnCount) {
  for (const EngineLogLevel level : {EngineLogLevel::kInfo, EngineLogLevel::kDebug}) {
    engine_logger().close();
    std::filesystem::remove(folder_ / "engine.log");
    engine_logger().open(
        {.level = static_cast<uint32_t>(level), .directory = folder_.path(), .name = "engine"});
    Responder responder(kAudio);
    responder.file(1);
    EXPECT_EQ(responder.ask(1, {201, 201}), "RR");
    responder.now += 30'000;  // and the sender has fallen silent
    // 100 pairs over a second: a packet never sent, then one resent enough.
    for (uint32_t never_sent = 1000; never_sent < 1100; ++never_sent) {
      EXPECT_EQ(responder.ask(never_sent, {10}), "K");
      EXPECT_EQ(responder.ask(1, {0}), "-");
    }
    size_t refusals = 0, not_found = 0, silences = 0;
    for (const std::string& line : lines()) {
      refusals += line.find("resent_enough 1,") != std::string::npos;
      not_found += line.find("not_find 1 ") != std::string::npos;
      silences += line.find("audio_recv_time_gap") != std::string::npos;
    }
    constexpr size_t kLinesASecond = 1000 / LogThrottle::kDefaultIntervalMs;
    const bool debug = level == EngineLogLevel::kDebug;
    EXPECT_EQ(refusals, kLinesASecond) << int(level);
    EXPECT_EQ(not_found, debug ? kLinesASecond : 0) << int(level);
    EXPECT_EQ(silences, debug ? kLinesASecond : 0) << int(level);
  }
}

TEST(NackRespond, LogsARequestToAnEmptyHistory) {
  engine_logger().set_level(8);
  engine_logger().set_enabled(true);
  EXPECT_EQ(Responder(kVideo).ask(1, {0}), "K");
  engine_logger().close();
}

}  // namespace
}  // namespace plax::test
