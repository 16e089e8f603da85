/*
 * Checks how video repair is sized: from a loss figure to a code of k sources in n packets, from a
 * frame to its plan of codes, and from call conditions to a packet size. UpstreamLoss supplies the
 * loss figures: a test sets or samples the loss, calls update_remain_loss, and only then reads
 * figures(). Its averages carry over from one update to the next, so the order of calls is part of
 * what is checked.
 */
#include "engine/qos/video_redundancy.h"

#include <gmock/gmock.h>

namespace plax {
namespace {

using Plan = std::vector<FecCodeChange>;

// An n equal to k means no repair, as for 0.9 % and for a negative loss. At 10 %, 25 sources get 8
// repair packets. A loss of 900 is bounded to n = 64, not refused.
TEST(VideoRedundancy, BinomialChoice) {
  const struct {
    int k;
    float loss;
    int n;
  } cases[] = {{25, 10, 33}, {4, 10, 6},  {25, 0.9f, 25}, {25, -1, 25},
               {1, 30, 2},   {32, 1, 34}, {32, 50, 53},   {32, 900, 64}};
  for (const auto& [k, loss, n] : cases) EXPECT_EQ(choose_fec_n(k, loss), n) << k << " " << loss;
}

TEST(VideoRedundancy, PlansByThePeersVersion) {
  const struct {
    uint16_t version;
    size_t packets;
    bool key;
    // An entry holds until the next one starts and may cover several groups. For 100 packets, {25,
    // 33} at 0 covers three groups and the entry at 75 the last 25. For 65 packets, 2 * 21 = 42,
    // and the 23 left form one larger last group.
    Plan plan;
  } cases[] = {
      {34, 100, false, {{0, {25, 33}}, {75, {25, 33}}}},
      {34, 32, true, {{0, {32, 41}}}},
      {34, 65, true, {{0, {21, 28}}, {42, {23, 30}}}},
      {33, 50, false, {{0, {16, 31}}, {32, {18, 31}}}},
      {33, 2, true, {{0, {2, 2}}}},
      {32, 10, false, {{0, {4, 6}}, {4, {6, 8}}}},
      {32, 12, true, {{0, {4, 6}}}},
      {32, 7, true, {{0, {7, 10}}}},
      {43, 7, false, {{0, {7, 10}}}},
      {43, 7, true, {{0, {7, 11}}}},
      {43, 12, true, {{0, {12, 17}}}},
      {54, 0, true, {}},
  };
  for (const auto& [version, packets, key, plan] : cases) {
    const CallConditions call{.peer_version = version};
    const Plan made = VideoRedundancy().plan_frame(packets, key, {call, {10, 10}});
    ASSERT_EQ(made.size(), plan.size()) << version << " " << packets;
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(std::tuple(made[i].first_packet, made[i].code.k, made[i].code.n),
                std::tuple(plan[i].first_packet, plan[i].code.k, plan[i].code.n))
          << version << " " << packets;
    }
  }
}

TEST(VideoRedundancy, GroupsAlwaysEndWithTheFrameAndSuitThePeer) {
  for (uint16_t version : {32, 33, 34}) {
    for (bool adaptive : {false, true}) {
      const CallConditions call{.peer_version = version, .strategy = {.adaptive_fec = adaptive}};
      for (size_t packets = 1; packets < 1500; ++packets) {
        const Plan plan = VideoRedundancy().plan_frame(packets, false, {call, {40, 0.5}});
        for (size_t i = 0; i < plan.size(); ++i) {
          // The last entry runs to the end of the frame. A remainder in the check below would mean
          // a group cut short before its repair packets could follow.
          const size_t end = i + 1 < plan.size() ? plan[i + 1].first_packet : packets;
          const auto [k, n] = plan[i].code;
          ASSERT_EQ((end - plan[i].first_packet) % static_cast<size_t>(k), 0u) << packets;
          ASSERT_TRUE(k <= n && n <= (version > 33 ? 64 : 31)) << packets;
        }
      }
    }
  }
}

TEST(VideoRedundancy, ShareOfTheBitrate) {
  const CallConditions call;
  VideoRedundancy redundancy;
  redundancy.update_video_red_ratio(FecGroupSize{4, 5});
  EXPECT_FLOAT_EQ(redundancy.ratio(), 0.25f) << "from the code, until both kinds were planned";

  redundancy.plan_frame(10, true, {call, {30, 30}});
  redundancy.plan_frame(1, false, {call, {30, 30}});
  EXPECT_EQ(redundancy.percent(), 50);
  redundancy.plan_frame(10, false, {call, {.avg_loss = 0, .avg_mid_loss = 12.5}});
  // Equal k and n would give a share of 0. Both kinds of frame were planned by now, so the ratio
  // no longer follows the code passed here.
  redundancy.update_video_red_ratio(FecGroupSize{10, 10});
  EXPECT_FLOAT_EQ(redundancy.ratio(), 0.2f) << "room for resends without any FEC";
}

TEST(VideoRedundancy, PacketSizes) {
  // Neighbouring rows mark where the size steps: 3999 bytes go in packets of 300, 4000 in packets
  // of 500. The last rows of 1200 bytes change the member count alone: 1, 3 and 4 members give
  // 300, 600 and 1300.
  const struct {
    size_t frame;
    bool key;
    uint16_t version;
    bool arq;
    int members;
    size_t size;
  } cases[] = {{20'000, true, 34, false, 1, 650},  {20'800, true, 34, false, 1, 1300},
               {3999, false, 34, false, 1, 300},   {4000, false, 34, false, 1, 500},
               {18'600, false, 34, false, 1, 600}, {9099, false, 33, false, 1, 650},
               {500, false, 32, false, 1, 1300},   {3000, false, 54, true, 1, 500},
               {1200, false, 54, true, 1, 300},    {1200, false, 54, true, 3, 600},
               {1200, false, 54, true, 4, 1300},   {90'000, true, 54, true, 1, 1300}};
  for (const auto& [frame, key, version, arq, members, size] : cases) {
    const CallConditions call{.peer_version = version};
    EXPECT_EQ(get_video_packet_size(frame, key, VideoPacketSizes::for_active_members(members),
                                    {call, {}, arq}),
              size)
        << frame;
  }
}

TEST(UpstreamLoss, RetransmissionLeavesLessForFec) {
  const struct {
    bool arq;
    int32_t rtt_ms;
    bool low_bandwidth;
    // The figures fit 20 * 1.5 * 0.2^r: r = 1 gives 6, r = 2 gives 1.2 and r = 4 gives 0.048. At
    // 300 ms the whole 20 % remains, as if nothing were resent.
    float remaining;
  } cases[] = {{false, 100, false, 20},
               {true, 100, false, 1.2f},
               {true, 100, true, 6},
               {true, 30, false, 0.048f},
               {true, 300, false, 20}};
  for (const auto& [arq, rtt_ms, low_bandwidth, remaining] : cases) {
    const CallConditions call{.arq_usable = arq};
    UpstreamLoss loss(call);
    loss.set_current(20);
    loss.update_remain_loss(true, rtt_ms, low_bandwidth);
    EXPECT_NEAR(loss.figures().avg_loss, remaining, 1e-4);
    EXPECT_FLOAT_EQ(loss.figures().avg_mid_loss, arq ? 3 : 0);
  }
}

// One second of delay feedback from a call on a path that loses 20 % with a 100 ms round trip, as
// the rate step measured each: retransmission leaves 0.2 to 3.5 %, about 1.2 % on the mean, and
// below 1 % video goes without repair. Each sample looks worse than the averages, and none may take
// the repair away; only the periodic step lowers it.
TEST(UpstreamLoss, RepairFallsOnlyWithThePeriod) {
  const CallConditions call{.arq_usable = true};
  UpstreamLoss loss(call);
  // The first sample sets the peak: 28.67 * 1.5 * 0.2867^2 = 3.535. The seven smaller ones leave
  // it standing, because false marks their updates as outside the period.
  for (const float percent : {28.67f, 27.6f, 14.91f, 18.95f, 11.98f, 11.17f, 17.42f, 15.19f}) {
    loss.sample_current_loss(percent);
    ASSERT_TRUE(loss.exceeds_average());
    loss.update_remain_loss(false, 100, false);
    EXPECT_GT(choose_fec_n(7, loss.figures().avg_loss), 7) << percent;
  }
  EXPECT_NEAR(loss.figures().avg_loss, 3.535f, 1e-3);
  // With no current loss, a periodic step keeps 70 %: 3.535 * 0.7 = 2.474, then 1.732. The fourth
  // step is the first below 1 %.
  loss.set_current(0);
  for (const float left : {2.474f, 1.732f, 1.212f, 0.849f}) {
    loss.update_remain_loss(true, 100, false);
    EXPECT_NEAR(loss.figures().avg_loss, left, 1e-3);
  }
}

TEST(UpstreamLoss, AMeetingAddsTheLegBehindTheRelay) {
  const CallConditions call{.meeting_mode = true};
  UpstreamLoss loss(call);
  loss.set_meeting_downstream(7, false);
  loss.sample_current_loss(1);
  loss.sample_current_loss(4);
  loss.update_remain_loss(true, 100, false);
  EXPECT_FLOAT_EQ(loss.figures().avg_loss, 11);
  // The mean of both samples, 2.5, is given as 3. The second call has no new sample and gives the
  // latest one, 4, so calling changes state and the two lines cannot be merged.
  EXPECT_EQ(loss.calc_upstream_loss_rate().audio_percent, 3u);
  EXPECT_EQ(loss.calc_upstream_loss_rate().audio_percent, 4u);
}

// 10.56 % on each leg is 20 % end to end. A relay that repairs its own legs leaves the sender only
// its own leg to cover, retried in its 50 ms round trip; one that passes requests on makes every
// resend cross both legs, in the whole 100 ms loop.
TEST(UpstreamLoss, RepairPassedOnByTheRelayTakesTheWholeLoop) {
  const struct {
    const char* relay;
    bool after_arq;
    uint16_t request_extra_ms;
    // The sender's leg alone leaves 10.56 * 1.5 * 0.1056^4 = 0.00197. Over the whole loop the legs
    // add up to 21.12, and 21.12 * 1.5 * 0.2112^2 = 1.4131.
    float remaining;
  } cases[] = {{"repairs its legs", true, 0, 0.00197f}, {"passes repair on", false, 50, 1.4131f}};
  for (const auto& [relay, after_arq, request_extra_ms, remaining] : cases) {
    const CallConditions call{.meeting_mode = true, .arq_usable = true};
    UpstreamLoss loss(call);
    loss.set_current(10.56f);
    loss.set_meeting_downstream(after_arq ? 0 : 10.56f, after_arq, request_extra_ms);
    loss.update_remain_loss(true, 50, false);
    EXPECT_NEAR(loss.figures().avg_loss, remaining, 1e-3 * remaining) << relay;
  }
}

TEST(UpstreamLoss, AReportAfterTheRelaysRepairEndsTheWholeLoop) {
  const CallConditions call{.meeting_mode = true, .arq_usable = true};
  UpstreamLoss loss(call);
  loss.set_current(10.56f);
  loss.set_meeting_downstream(10.56f, false, 50);
  // Replaces the earlier report whole, its extra 50 ms included. The result is 0.5 plus the
  // 0.00197 of the sender's own leg.
  loss.set_meeting_downstream(0.5f, true);
  loss.update_remain_loss(true, 50, false);
  EXPECT_NEAR(loss.figures().avg_loss, 0.50197f, 1e-4);
}

}  // namespace
}  // namespace plax
