// Our upstream loss from what the far end reports: the arithmetic against what we sent, and a call
// whose peer misses our packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "engine/session/session_media.h"
#include "engine/session/upstream_loss_reports.h"
#include "media_client.h"
#include "service/service.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using namespace std::chrono_literals;

TEST(PeriodCount, CountsSinceTheLastTakeOverWholeSeconds) {
  PeriodCount count;
  EXPECT_EQ(count.take(40, 100).packets, 40u);  // From 0, over one second.
  EXPECT_EQ(count.take(40, 100).seconds, 1u);
  const PeriodCount::Taken later = count.take(140, 103);
  EXPECT_EQ(later.packets, 100u);
  EXPECT_EQ(later.seconds, 3u);
  // A clock that goes back counts one second, and the next take counts from the later time.
  EXPECT_EQ(count.take(150, 99).seconds, 1u);
  EXPECT_EQ(count.take(150, 105).seconds, 2u);
}

// One tick of a video call, after a first one at second 100 with 1000 packets of each medium sent,
// which sets the periods going. The second tick is `seconds` later with `sent` more of each.
TEST(UpstreamLossReports, TheReportsMeanAgainstWhatWasSent) {
  struct Case {
    const char* name;
    std::vector<uint16_t> reports;  // Of audio; those of video are half as much.
    uint64_t sent;
    int64_t seconds;
    bool meeting;
    UpstreamLossRates expected;  // The fallback is {video 9, audio 3}.
  };
  const std::vector<Case> cases = {
      {"the mean rounds up: 4 x 2 s x 100 / (100 x 2)", {3, 4}, 100, 2, false, {2, 4}},
      {"a report weighs half", {5}, 50, 1, false, {2, 5}},
      {"the product needs 64 bits", {50000}, 50'000'000, 1000, false, {25, 50}},
      {"at most 100", {30}, 10, 1, false, {75, 100}},
      {"no report: the fallback", {}, 100, 2, false, {9, 3}},
      {"nothing sent: the fallback", {3}, 0, 2, false, {9, 3}},
      {"a meeting's relay gives no divisor", {3}, 100, 2, true, {9, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpstreamLossReports reports;
    reports.on_peer_report(1, 1);
    reports.take_upstream_loss(false, true, {1000, 1000}, 100, {});
    for (const uint16_t lost : c.reports) {
      reports.on_peer_report(lost, static_cast<uint16_t>(lost / 2));
    }
    const UpstreamLossRates loss = reports.take_upstream_loss(
        c.meeting, true, {1000 + c.sent, 1000 + c.sent}, 100 + c.seconds, {9, 3});
    EXPECT_EQ(loss.audio_percent, c.expected.audio_percent);
    EXPECT_EQ(loss.video_percent, c.expected.video_percent);
  }
}

// The period runs from one report to the next: ticks without a report take nothing of what was
// sent, and a report is used only once.
TEST(UpstreamLossReports, APeriodRunsFromReportToReport) {
  UpstreamLossReports reports;
  reports.on_peer_report(9, 9);
  EXPECT_EQ(reports.take_upstream_loss(false, false, {100, 0}, 10, {}).audio_percent, 4u);
  EXPECT_EQ(reports.take_upstream_loss(false, false, {180, 0}, 11, {0, 1}).audio_percent, 1u);
  reports.on_peer_report(2, 9);
  const UpstreamLossRates loss = reports.take_upstream_loss(false, false, {200, 50}, 12, {});
  EXPECT_EQ(loss.audio_percent, 2u);  // 2 x 2 s x 100 / (100 x 2).
  EXPECT_EQ(loss.video_percent, 0u);  // Not in an audio call.
  reports.on_peer_report(2, 0);
  reports.clear_reports();
  EXPECT_EQ(reports.take_upstream_loss(false, false, {300, 0}, 13, {0, 5}).audio_percent, 5u);
}

// Without delay feedback the QoS layer believes the peer's heartbeats, which tell of the tenth of
// our packets that our uplink loses; the call's summary has its mean.
TEST(UpstreamLossTest, WithoutDelayFeedbackThePeersReportsAreTheUpstreamLoss) {
  service::Service service;
  service::Relay& relay = service.relay();
  MediaClient a(1, {relay.address()}, {.video = false, .low_energy = true});
  MediaClient b(2, {relay.address()}, {.video = false, .low_energy = true});
  ASSERT_TRUE(b.await("audio 0") && a.await("join 2"));
  SessionMedia& media = *a.session().media();
  relay.set_link(1, {.up = {.loss_percent = 10}});
  uint32_t number = 0;
  float loss = 0;
  float largest_loss = 0;
  int mean_loss = -1;
  const bool shown = wait_until(
      [&] {
        for (int i = 0; i < 5; ++i, ++number) {
          a.send_audio(MediaClient::audio_packet(number));
          std::this_thread::sleep_for(20ms);
        }
        loss = media.qos().current_loss_percent();
        largest_loss = std::max(largest_loss, loss);
        mean_loss = media.finish_call().audio.mean_up_loss_percent;
        return loss >= 2 && mean_loss > 0;
      },
      30s);
  EXPECT_TRUE(shown) << "upstream loss " << loss << " %, mean " << mean_loss << " %";
  EXPECT_LE(largest_loss, 20);
  EXPECT_LE(mean_loss, 20);
}

}  // namespace
}  // namespace plax::test
