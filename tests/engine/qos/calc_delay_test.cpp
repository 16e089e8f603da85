/*
 * Times video frames through two stages in each direction on a simulated clock. A time tag opens a
 * frame, a second call closes its first stage, and the send or receive call closes the second and
 * produces a report. The fixture flattens both kinds of report into one array type, so their
 * values and their order can be compared together.
 */
#include "engine/qos/calc_delay.h"

#include <gmock/gmock.h>

#include <array>

#include "support/simulated_clock.h"

namespace plax {
namespace {

using ::testing::ElementsAre;
using Report = std::array<int64_t, 5>;  // total, first stage, second stage, size, gap

class FrameDelay : public ::testing::Test {
 protected:
  test::SimulatedClock clock;
  std::vector<Report> reports;
  CalcDelay delay{
      [this](VideoSimulcastRes, qal::VoMSenderDelay d, uint32_t size, int64_t gap) {
        reports.push_back({d.total_ms, d.before_pacer_ms, d.in_pacer_ms, size, gap});
      },
      [this](uint64_t, qal::VoMReceiverDelay d, uint32_t size, int64_t gap) {
        reports.push_back({d.total_ms, d.assembly_ms, d.in_jitter_buffer_ms, size, gap});
      }};
};

TEST_F(FrameDelay, TimesBothStagesOfBothDirections) {
  constexpr auto kLayer = VideoSimulcastRes::kHigh;
  for (uint32_t frame : {1, 2}) {
    // The tag is dated 2 ms back, so the first stage lasts 2 + 10 = 12 ms and the total is 42. The
    // gap is 0 for a first frame and 10 + 30 = 40 for the second.
    delay.add_send_time_tag(kLayer, frame, now_ms() - 2, 900);
    delay.add_recv_time_tag(7, frame, now_ms());
    clock.advance_ms(10);
    delay.on_frame_paced(kLayer, frame);
    delay.on_frame_complete(7, frame);
    clock.advance_ms(30);
    delay.on_send_frame(kLayer, frame);
    delay.on_receive_frame(7, frame, 500);
  }
  // No tag was added for this layer, so the call must produce no report.
  delay.on_send_frame(VideoSimulcastRes::kLow, 1);
  EXPECT_THAT(reports, ElementsAre(Report{42, 12, 30, 900, 0}, Report{40, 10, 30, 500, 0},
                                   Report{42, 12, 30, 900, 40}, Report{40, 10, 30, 500, 40}));
}

TEST_F(FrameDelay, OnlyANewSenderOrFramePushesAnOldOneOut) {
  const auto is_known = [this](uint64_t uid, uint32_t frame) {
    reports.clear();
    delay.on_receive_frame(uid, frame, 0);
    return !reports.empty();
  };
  // Ten senders fit, and a hundred frames for each. Sender 5 gets 101 frames, which costs it frame
  // 0 but costs the other senders nothing; sender 11 then displaces sender 1.
  for (uint64_t uid = 1; uid <= 10; ++uid) delay.add_recv_time_tag(uid, 0, now_ms());
  for (uint32_t frame = 1; frame <= 100; ++frame) delay.add_recv_time_tag(5, frame, now_ms());
  EXPECT_TRUE(is_known(1, 0));
  EXPECT_FALSE(is_known(5, 0));
  EXPECT_TRUE(is_known(5, 1));
  delay.add_recv_time_tag(11, 0, now_ms());
  EXPECT_FALSE(is_known(1, 0));
}

}  // namespace
}  // namespace plax
