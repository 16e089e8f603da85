/*
 * Pins down, by tables of input and expected output, how a total bitrate is split between audio
 * and video and how reported loss moves the estimate. The allocation tests call plain functions,
 * so their rows are independent. The loss tests use a stateful LossBasedEstimate: one takes a new
 * object per row, the other sends a sequence of reports through a single object, where the times
 * matter.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "engine/qos/bitrate_allocation.h"
#include "engine/qos/loss_based_estimate.h"

namespace plax {
namespace {

using Rates = std::tuple<uint32_t, uint32_t, uint32_t>;  // audio, high, low

Rates rates_of(Allocation allocation) {
  return {allocation.audio_kbps, allocation.high_kbps, allocation.low_kbps};
}

// Audio keeps 10 kbps even at a total of 0. In the other rows audio and video together stay below
// the total, as with 40 + 153 out of 240. A red_ratio of 0.5 halves the video rate from 850 to
// 425.
TEST(BitrateAllocation, OneStream) {
  const struct {
    uint32_t bps;
    int red_level;
    float red_ratio;
    Rates rates;
  } cases[] = {{0, 0, 0, {10, 0, 0}},
               {50'000, 0, 0, {27, 1, 0}},
               {100'000, 0, 0, {30, 25, 0}},
               {140'000, 0, 0, {30, 45, 0}},
               {240'000, 0, 0, {40, 153, 0}},
               {1'084'000, 0, 0, {64, 850, 0}},
               {1'084'000, 0, 0.5, {64, 425, 0}},
               {1'096'000, 2, 0, {160, 765, 0}}};
  for (const auto& [bps, red_level, red_ratio, rates] : cases) {
    EXPECT_EQ(rates_of(allocate_one_stream(bps, {red_level, 320}, red_ratio, 4)), rates) << bps;
  }
}

// The high stream gets nothing up to 260 kbps. From 510 kbps on the low stream stays at 150 and
// further growth goes to the high stream and audio.
TEST(BitrateAllocation, TwoStreamsServeAudioThenLowThenHigh) {
  const std::pair<uint32_t, Rates> cases[] = {
      {40'000, {18, 0, 0}},    {99'000, {20, 0, 29}},     {100'000, {20, 0, 147}},
      {260'000, {30, 0, 135}}, {510'000, {20, 221, 150}}, {1'510'000, {64, 986, 150}}};
  for (const auto& [bps, rates] : cases) {
    EXPECT_EQ(rates_of(allocate_two_streams(bps, {0, 320}, 0, {4, 200}, {1, 150})), rates) << bps;
  }
}

// Low loss raises the rate: 800 * 1.08 + 1 = 865. A loss of 10 holds it, and 20 cuts it by half
// the loss: 800 * 0.9 = 720. The rows at 400 and 500 show that high loss does not cut low rates.
// Results stay between 200 and 1200 here.
TEST(LossBasedEstimate, OneReport) {
  const struct {
    uint32_t kbps, loss, next_kbps;
  } cases[] = {{800, 0, 865},  {800, 2, 865},  {800, 10, 800},  {800, 20, 720},
               {500, 20, 500}, {400, 50, 433}, {1190, 0, 1200}, {0, 5, 200}};
  for (const auto& [kbps, loss, next_kbps] : cases) {
    LossBasedEstimate estimate;
    estimate.start_at(kbps);
    EXPECT_EQ(estimate.update_loss_based_bitrate(loss, 100, 10'000, SendRates({})), next_kbps);
  }
}

TEST(LossBasedEstimate, CatchesUpAtFirstAndCutsOncePerRoundTrip) {
  SendRates rates({});
  // start_at is not called, so the estimate catches up with this 1000 kbps; the first cut then
  // gives 1000 * 0.9 = 900.
  rates.delay_based_bps = 1'000'000;
  LossBasedEstimate estimate;
  EXPECT_FALSE(estimate.update_loss_based_bitrate(0, 900, 10'000, rates));
  EXPECT_EQ(estimate.update_loss_based_bitrate(20, 0, 11'000, rates), 900u);
  // Only the first report carried a round trip, 900 ms, and it still counts: 1000 ms after the
  // last cut is too soon for another, 1200 ms is enough, and 900 * 0.9 = 810.
  EXPECT_EQ(estimate.update_loss_based_bitrate(20, 0, 12'000, rates), 900u);
  EXPECT_EQ(estimate.update_loss_based_bitrate(20, 0, 12'200, rates), 810u);
}

}  // namespace
}  // namespace plax
