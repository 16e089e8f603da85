/*
 * Keeps a bitrate bound that loss reports move. Each report either adopts a higher delay-based
 * rate early in a loss-free call, or grows, cuts or holds the bound and then clamps it.
 */
#include "engine/qos/loss_based_estimate.h"

#include <algorithm>

namespace plax {
namespace {

constexpr int64_t kStartPhaseMs = 2000;
constexpr uint32_t kLowLossPercent = 2;
constexpr uint32_t kHighLossPercent = 10;
constexpr uint32_t kLossTolerantKbps = 500;
constexpr int64_t kDecreaseIntervalMs = 300;

}  // namespace

std::optional<uint32_t> LossBasedEstimate::update_loss_based_bitrate(uint32_t loss_percent,
                                                                     int64_t rtt_ms, int64_t now_ms,
                                                                     const SendRates& rates) {
  if (!first_report_ms_) first_report_ms_ = now_ms;
  if (rtt_ms > 0) rtt_ms_ = rtt_ms;
  const bool starting = loss_percent == 0 && now_ms - *first_report_ms_ < kStartPhaseMs;
  if (starting && rates.delay_based_bps / 1000 > kbps_) {
    last_second_.clear();
    last_second_.update(kbps_, now_ms);
    kbps_ = rates.delay_based_bps / 1000;
    return std::nullopt;
  }

  // Growth starts from the lowest bound of the last second, so frequent reports do not compound:
  // from 400 the result is 433.5 before conversion, however many reports came.
  const uint32_t recent_min_kbps = last_second_.update(kbps_, now_ms);
  if (kbps_ < kLossTolerantKbps || loss_percent <= kLowLossPercent) {
    kbps_ = saturate<uint32_t>(recent_min_kbps * 1.08 + 1.5);
  } else if (kbps_ > kLossTolerantKbps && loss_percent > kHighLossPercent &&
             now_ms - last_decrease_ms_ >= rtt_ms_ + kDecreaseIntervalMs) {
    last_decrease_ms_ = now_ms;
    // At 1000 kbit/s and 20 % loss: 1000 * 180 / 200 = 900.
    kbps_ = saturate<uint32_t>(kbps_ * (200.0 - loss_percent) / 200);
  }
  // The ceiling is applied last, so it wins over a higher minimum.
  return kbps_ = std::min(std::max(kbps_, rates.min_bps / 1000), rates.ceiling_kbps);
}

}  // namespace plax
