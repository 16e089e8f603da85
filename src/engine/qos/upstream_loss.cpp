#include "engine/qos/upstream_loss.h"

#include <algorithm>
#include <cmath>

#include "base/engine_log.h"

namespace plax {

void UpstreamLoss::sample_current_loss(float percent) {
  set_current(percent);
  period_.add(percent);
}

void UpstreamLoss::set_meeting_downstream(float percent, bool after_arq,
                                          uint16_t request_extra_ms) {
  (after_arq ? downstream_after_arq_ : downstream_) = std::clamp(percent, 0.f, 100.f);
  if (after_arq) {
    relayed_repair_extra_ms_.reset();
  } else {
    relayed_repair_extra_ms_ = request_extra_ms;
  }
}

void UpstreamLoss::update_remain_loss(bool full, int32_t rtt_ms, bool low_bandwidth) {
  auto& [current, average, mid_average] = figures_;
  float after_arq = current;
  float remaining = end_to_end();
  if (call_.arq_usable) {
    // A relay that passes repair on makes every resend cross both legs, in the whole loop.
    const bool repaired_end_to_end = call_.meeting_mode && relayed_repair_extra_ms_;
    after_arq = repaired_end_to_end
                    ? left_by_retransmission(end_to_end(), rtt_ms + *relayed_repair_extra_ms_,
                                             low_bandwidth)
                    : left_by_retransmission(current, rtt_ms, low_bandwidth);
    remaining =
        after_arq + (call_.meeting_mode && !repaired_end_to_end ? downstream_after_arq_ : 0);
    if (full) mid_average = 0.85f * mid_average + 0.15f * end_to_end();
  } else {
    mid_average = 0;
  }
  // Protection rises at once and falls only with the periodic call. The calls in between come when
  // the loss of one feedback looks worse than the averages; at a steady loss such samples range
  // from half to half again the mean, and falling with them would switch repair off and on.
  if (average < remaining) {
    average = remaining;
  } else if (full) {
    average = 0.7f * average + 0.3f * remaining;
  }

  if (call_.meeting_mode && (current > 5 || downstream_ > 5)) {
    ELOG_DETAIL(kTrace,
                "video remain lossrate, meeting ori_up_loss:%.2f, meeting_down_with_arq:%.2f, "
                "meeting_down_ori:%.2f, remain_loss:%.2f, avg_pkt_loss:%.2f, mid_avg_loss:%.2f, "
                "rtt:%d",
                current, downstream_after_arq_, downstream_, remaining, average, mid_average,
                rtt_ms);
  } else if (current > 5) {
    ELOG_DETAIL(kTrace,
                "video remain lossrate, ori_up_loss:%.2f, avg_loss_rate_after_arq %f "
                "meeting_down_ori:%.2f, remain_loss:%.2f, avg_pkt_loss:%.2f, mid_avg_loss:%.2f, "
                "rtt:%d",
                current, after_arq, downstream_, remaining, average, mid_average, rtt_ms);
  }
}

UpstreamLossRates UpstreamLoss::calc_upstream_loss_rate() {
  const auto samples = static_cast<int>(period_.weight());
  last_audio_percent_ = saturate<uint32_t>(std::ceil(period_.take().value_or(figures_.cur_lr)));
  const UpstreamLossRates rates{call_.is_video() ? last_audio_percent_ : 0, last_audio_percent_};
  if (rates.audio_percent > 0) {
    ELOG(kInfo, "upstream audio_lossrate:%d, count:%d, video_loss_rate:%d, count:%d",
         rates.audio_percent, samples, rates.video_percent, samples);
  }
  return rates;
}

// The chance that a packet and all the resends that fit its time are lost, with half as much again
// for safety. A resend takes `loop_ms`, the round trip of a request and its answer.
float UpstreamLoss::left_by_retransmission(float loss_percent, int32_t loop_ms,
                                           bool low_bandwidth) {
  constexpr int32_t kRepairTimeMs = 250;
  const int32_t resends = std::min(kRepairTimeMs / loop_ms, low_bandwidth ? 1 : 4);
  const double all_lost = std::pow(loss_percent / 100.0, resends + 1);
  return std::min(static_cast<float>(150 * all_lost), loss_percent);
}

}  // namespace plax
