/*
 * Carries a delay feedback through to a new send bitrate, and asks for skipped frames when a
 * stream leaves faster than allowed. The controller's target passes through drop_ and then
 * padding_, both tied to the queueing delay in delay_, before target_ receives it. Loss, round
 * trip and link state are written to the shared state_ on the way. The overshoot check runs apart
 * from this, packet by packet, against the allowed rate held in that same state.
 */
#include "engine/qos/gcc_rate_control.h"

#include <algorithm>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {

void GccRateControl::on_invalid_feedback() {
  if (state_.call.is_recv_feedback) return;
  const uint32_t initial_bps = state_.rates.initial_bps;
  // The pacer takes kbps and the controller bps: 300,000 goes in as 300 here and whole below.
  state_.pacer.update_bitrate(initial_bps / 1000);
  state_.controller->set_estimated_bitrate(initial_bps, now_ms());
  ELOG_DETAIL(kDebug, "#S #BWE feedback is not valid bwe init bitrate is change to  %d",
              initial_bps);
}

RateReport::Gcc GccRateControl::update_bitrate_by_gcc(const DelayFeedbackResult& feedback,
                                                      int32_t min_net_delay_ms) {
  NetworkControllerInterface& controller = *state_.controller;
  uint32_t target_bps = controller.on_network_feedback(feedback).target_bps;
  // A target of 0 is not adopted; the one already in the rates goes through the same steps
  // instead.
  if (target_bps == 0) target_bps = state_.rates.target_bps;
  const RateReport::Gcc report{controller.get_trendline_delay(), controller.get_threshold(),
                               saturate<int32_t>(controller.get_trendline_value())};

  const int32_t rtt_ms = controller.get_feedback_rtt();
  state_.rtt.media.on_gcc_sample(rtt_ms);
  adopt_loss();
  // Has to precede drop_ and padding_, which hold a reference to delay_ and would otherwise work
  // from the previous feedback's delay.
  delay_.update(report.net_delay_ms, now_ms());
  target_bps = drop_.update(target_bps, rtt_ms);
  state_.set_link_state(rtt_ms, state_.streams.high_in_long_jump() ||
                                    state_.audio.packet_ms() == AudioRateControl::kLongPacketMs);
  target_bps = padding_.update(target_bps);

  log_step(target_bps);
  target_.set_send_bitrate(target_bps, min_net_delay_ms);
  return report;
}

// A jump in the loss does not wait for the periodic check.
void GccRateControl::adopt_loss() {
  const auto percent = state_.loss_counts().percent().value_or(0);
  state_.loss.set_current(percent);
  // Strictly more than 20 points: against a smoothed loss of 5, a loss of 26 updates the audio
  // rate at once and 25 does not.
  if (percent > state_.audio.smoothed_loss_percent() + 20) state_.update_audio_rate();
  if (state_.loss.exceeds_average()) state_.update_remain_loss(false);
}

void GccRateControl::check_send_overshoot(PublishedStream& stream, size_t bytes) {
  const std::optional<int64_t> sent_kbps = stream.send_rate.on_packet(bytes, now_ms());
  const CallConditions& call = state_.call;
  // The packet has been counted by now, so the meter stays right even while pacing is off.
  if (!sent_kbps || !call.pacing()) return;

  const bool long_jump = state_.streams.in_long_jump(stream.ssrc);
  uint32_t allowed_bps = state_.rates.allowed_bps();
  // A stream that is sent twice over cannot be squeezed any further.
  if (stream.redundancy.percent() >= 100 && !long_jump) {
    // The headroom added later widens this floor, so such a stream is left alone up to about 420
    // kbps.
    allowed_bps = std::max(allowed_bps, 350'000u);
  }
  if (*sent_kbps <= overshoot_limit_kbps(stream, allowed_bps)) return;

  // Old peers take skipped frames badly, and a sharp stream has few to spare.
  const bool peer_copes =
      call.media_version() > CallConditions::kFirstVersionWithFeedback ||
      (allowed_bps < 0.6 * state_.rates.ceiling_bps() && call.encode_mode == EncodeMode::kSmooth);
  const bool frames_to_spare =
      call.encode_mode != EncodeMode::kSharp || stream.codec.current().fps > 10;
  if (!peer_copes || !frames_to_spare) return;
  // Counted even when the request below is withheld.
  ++stream.overshoot_count;
  if (call.strategy.frame_jump_enable && !(long_jump && drop_.skipping())) {
    state_.notices.set_frame_jump(true, 0, 0);
  }
}

// With 1,000,000 bps allowed, the limit is 1000 kbps in a long jump, 1200 normally, and 1400 while
// resending is preferred and the loss figures lie in the range tested here.
uint32_t GccRateControl::overshoot_limit_kbps(const PublishedStream& stream,
                                              uint32_t allowed_bps) const {
  if (state_.streams.in_long_jump(stream.ssrc)) return allowed_bps / 1000;
  const auto [call, loss, arq_preferred] = state_.protection();
  const bool resending_much =
      arq_preferred && loss.avg_mid_loss < 50 && (loss.avg_loss > 10 || loss.avg_mid_loss > 10);
  return saturate<uint32_t>(allowed_bps * (resending_much ? 1.4 : 1.2) / 1000);
}

void GccRateControl::log_step(uint32_t target_bps) const {
  const SendRates& rates = state_.rates;
  const PacerBacklog backlog = state_.pacer.backlog();
  const auto ms = [&](uint64_t bytes) { return backlog_ms(bytes, rates.allowed_bps()); };
  const PublishedStream* high = state_.streams.find(VideoSimulcastRes::kHigh);
  ELOG(kInfo,
       "#Core_info GCC bw_delay %d bw_lost %d target_bw:%d v_set_k %d a_set_k %d a_red %d push_rtt "
       "%d v_loss %d a_loss %.2f netstat %d a_buf %d v_buf %d a_arq_buf %d v_arq_buf %d",
       rates.delay_based_bps, rates.loss_based_bps, target_bps, high ? high->granted_kbps : 0,
       state_.audio.codec_kbps(), state_.audio.red_level(), state_.rtt.media.average_ms(),
       saturate<int>(state_.loss.figures().cur_lr), state_.audio.smoothed_loss_percent(),
       static_cast<int>(net_state_.grade()), ms(backlog.audio), ms(backlog.video),
       ms(backlog.audio_rtx), ms(backlog.video_rtx));
  for (const auto& [ssrc, stream] : state_.streams.all()) {
    ELOG(kInfo, "#Core_info GCC v_red %.2f ssrc %d", stream.redundancy.ratio(), ssrc);
  }
}

}  // namespace plax
