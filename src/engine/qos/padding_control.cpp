/*
 * Switches the pacer's padding off and on under Gcc and may correct the target on the way. update
 * first refreshes the sent rates and the time spent at the maximum, then takes one of two branches
 * by whether padding is paused. Its early returns mean no change, so the rate line is logged just
 * when padding switches. The controller must exist when update is called.
 */
#include "engine/qos/padding_control.h"

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kSettledMs = 20'000;
constexpr int64_t kMeasureIntervalMs = 500;

}  // namespace

uint32_t PaddingControl::update(uint32_t target_bps) {
  const int64_t now = now_ms();
  measure_sent_rates(now);
  const uint32_t max_kbps = max_rate_kbps();
  // Whole kbit/s are compared: with a maximum of 64, a target of 64999 bit/s does not count, and
  // 65000 does.
  const bool long_at_max =
      at_max_rate_.held_longer_than(kSettledMs, target_bps / 1000 > max_kbps, now);
  const auto [usage, usage_ms] = state_.controller->get_usage_state(now);
  const bool normal = usage == BandwidthUsage::kNormal;

  if (!state_.pacer.padding_paused()) {
    // Two clocks must both pass 20 s: the target above the maximum, and the usage state normal.
    if (!long_at_max || !normal || usage_ms <= kSettledMs) return target_bps;
    state_.pacer.set_padding_paused(true);
    state_.audio.set_audio_packet_len(AudioRateControl::kShortPacketMs);
    // The excess delay that ends the pause below is counted from a new base.
    delay_.rebase();
    ELOG(kInfo, "#S #BWE long time bps is max, stop padding  target_bandwidth is %d kbps",
         target_bps / 1000);
  } else {
    // Padding resumes when usage is anything but normal, or when the excess delay passes 300 ms
    // even though usage is normal.
    if (!state_.call.pacing() || (normal && delay_.excess_ms() <= 300)) return target_bps;
    // Gcc cuts to a share of what arrives, which says nothing while we send far less than we may.
    if (usage == BandwidthUsage::kOverusing && sent_.video + sent_.audio < 0.7 * max_kbps &&
        delay_.excess_ms() < 500) {
      state_.controller->reset();
      target_bps = state_.rates.ceiling_bps();
    }
    state_.pacer.set_padding_paused(false);
    // The next pause needs a full 20 s at the maximum again.
    at_max_rate_.restart(now);
    ELOG(kInfo,
         "#S #BWE is Overusing , start padding!  target_bandwidth is %d kbps  padding is %d kbps",
         target_bps / 1000, max_kbps);
  }
  log_rate_info(target_bps);
  return target_bps;
}

uint32_t PaddingControl::max_rate_kbps() const {
  // Other paced calls carry audio alone, which can use no more than its own top rate and the
  // packet overhead.
  if (state_.call.is_video() || !state_.call.pacing()) return state_.rates.ceiling_kbps;
  const AudioDemand audio = state_.audio.demand();
  return saturate<uint32_t>(audio.max_kbps + audio.overhead_kbps());
}

void PaddingControl::measure_sent_rates(int64_t now_ms) {
  const int64_t elapsed_ms = now_ms - measured_ms_;
  // Until more than 500 ms have passed, the previous rates stay in use.
  if (elapsed_ms <= kMeasureIntervalMs) return;
  const TrafficCounters& now = state_.traffic;
  sent_ = {kbps_between(measured_traffic_.sent_video, now.sent_video, elapsed_ms),
           kbps_between(measured_traffic_.sent_audio, now.sent_audio, elapsed_ms),
           kbps_between(measured_traffic_.sent_rtx, now.sent_rtx, elapsed_ms)};
  measured_traffic_ = now;
  measured_ms_ = now_ms;
}

// Video and audio are each given as sent and as allocated.
void PaddingControl::log_rate_info(uint32_t target_bps) const {
  uint32_t allocated_kbps = 0;
  for (const auto& [ssrc, stream] : state_.streams.all()) allocated_kbps += stream.allocated_kbps;
  ELOG(kInfo,
       "[VOIP]Rate Info o:%ubps i:%ubps v:%ubps/%ubps a:%ubps/%ubps pd:%ubps t:%ubps pc:%dkbps",
       (sent_.video + sent_.audio + sent_.padding) * 1000,
       state_.controller->get_acknowledged_bitrate().value_or(0), sent_.video * 1000,
       allocated_kbps * 1000, sent_.audio * 1000, state_.audio.target_kbps() * 1000,
       sent_.padding * 1000, target_bps, state_.pacer.pacing_bitrate_kbps());
}

}  // namespace plax
