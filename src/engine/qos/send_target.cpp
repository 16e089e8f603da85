#include "engine/qos/send_target.h"

#include <unistd.h>

#include <algorithm>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

constexpr uint32_t kMinPacingKbps = SendRates::kMinPacingKbps;
constexpr uint32_t kAudioAllowanceKbps = 92;
constexpr int64_t kHdPixels = 1280 * 720;

}  // namespace

void SendTarget::start_pacing(bool force) {
  CallConditions& call = state_.call;
  if (call.pacing()) return;
  if (call.remoteInompatible && !force) {
    ELOG(kInfo, "[VOIP] Don't start pace sender and bandwidth detect, remoteInompatible:%d", 1);
    return;
  }
  call.pace_send_and_bandwidth_detect_flag = true;
  if (state_.pacer.padding_paused()) {
    state_.pacer.update_bitrate(SendRates::kStartPacingKbps);
    state_.pacer.set_padding_paused(false);
  }
  state_.controller->reset();
}

void SendTarget::stop_pacing() {
  if (!std::exchange(state_.call.pace_send_and_bandwidth_detect_flag, false)) return;
  state_.pacer.set_padding_paused(true);
  // No window governs what is still queued.
  state_.pacer.set_budget_build_up(true);
}

void SendTarget::follow_pacing_rule(PacingEvent event) {
  const PacingVerdict verdict = pacing_verdict(event, state_.call);
  if (verdict.action == PacingVerdict::Action::kNone) return;
  const int text_length = static_cast<int>(verdict.log_text.size());
  if (verdict.log_thread) {
    ELOG(kInfo, "[VOIP][Thread:%d]%.*s", gettid(), text_length, verdict.log_text.data());
  } else if (text_length > 0) {
    ELOG(kInfo, "%.*s", text_length, verdict.log_text.data());
  }
  if (verdict.action == PacingVerdict::Action::kStop) return stop_pacing();
  start_pacing(verdict.action == PacingVerdict::Action::kForceStart);
}

void SendTarget::update_simulcast_total_bitrate() {
  uint32_t total_kbps = 0;
  int32_t width = 0;
  int32_t height = 0;
  for (const auto& [ssrc, stream] : state_.streams.all()) {
    total_kbps += stream.publish_kbps;
    width = std::max(width, stream.profile.width);
    height = std::max(height, stream.profile.height);
  }
  if (total_kbps == 0) return;
  ELOG_DETAIL(kDebug, "[simulcast] total_bitrate:%u, max_width:%u, max_hight:%u", total_kbps, width,
              height);
  state_.rates.published_kbps = total_kbps;
  calc_congestion_init(width, height);
}

void SendTarget::calc_congestion_init(int32_t width, int32_t height) {
  const CallConditions& call = state_.call;
  const auto& streams = state_.streams.all();
  SendRates& rates = state_.rates;
  const EncodeMode mode = call.video_quality_mode;
  ELOG(kInfo,
       "[VOIP]calc congestion init para is: total bitrate %d width:%u, height:%u, encode_mode:%u",
       rates.published_kbps, width, height, static_cast<unsigned>(mode));

  const int64_t pixels = int64_t{width} * height;
  if (pixels == kFullHdPixels && mode != EncodeMode::kFixedRate) rates.video_max_kbps = 10'000;
  if (call.bbr_mode && mode == EncodeMode::kSharp) {
    rates.video_min_kbps = streams.rbegin()->second.model.get_min_bitrate();
  }
  const uint32_t overhead_kbps =
      static_cast<uint32_t>(streams.size()) * kStreamOverheadKbps + kAudioAllowanceKbps;
  const uint32_t needed_kbps = overhead_kbps + rates.published_kbps;
  rates.ceiling_kbps = saturate<uint32_t>(needed_kbps * (pixels < kHdPixels ? 1.5 : 1.6));
  loss_based_.start_at(rates.ceiling_kbps);

  if (call.scales_resolution()) {
    choose_start_rate(needed_kbps, pixels == kFullHdPixels);
  } else {
    // A picture that cannot shrink starts at its full rate and never goes below what it needs.
    start_at(needed_kbps);
    if (mode == EncodeMode::kFixedRate) rates.fixed_pacing_bps = rates.initial_bps;
    rates.min_bps = (overhead_kbps + 64) * 1000;
    for (const auto& [ssrc, stream] : streams) {
      rates.min_bps += stream.model.get_min_bitrate() * 1000;
    }
    state_.controller->set_min_bitrate(rates.min_bps);
    ELOG(kInfo, "[VOIP]bwe_bitrate_min is %u", rates.min_bps);
  }

  state_.pacer.set_min_pacing_and_max_padding_bitrate(
      call.bbr_mode ? kMinPacingKbps : rates.video_min_kbps, rates.ceiling_kbps);
  state_.controller->set_initial_bandwidth(rates.min_bps, rates.ceiling_bps());
  if (call.bbr_mode) rates.delay_based_bps = rates.min_bps;
  rates.bandwidth_bps = rates.min_bps;
  rates.streams_known = true;
  ELOG(kInfo, "[VOIP]encode_mode %d ", static_cast<int>(mode));
  ELOG(kInfo,
       "[VOIP]#S #BWE #TEST get_set_bitrate init_bwe_bps kbps %d   video_rate_min_threshold kbps "
       "%d  video_inner_send_max_bitrate kbps %d",
       rates.initial_bps / 1000, rates.video_min_kbps, rates.ceiling_kbps);
}

void SendTarget::choose_start_rate(uint32_t needed_kbps, bool full_hd) {
  const CallConditions& call = state_.call;
  const uint32_t published_kbps = state_.rates.published_kbps;
  const bool safe_anyway =
      call.video_quality_mode == EncodeMode::kBalanced && call.net_type != NetType::k3G;
  if (call.modes.videoInitBitrateMode == 2) {
    start_at(needed_kbps);
  } else if (call.modes.videoInitBitrateMode == 1 || safe_anyway) {
    start_at(full_hd ? 3 * published_kbps / 4 : published_kbps / 2);
  }
}

void SendTarget::start_at(uint32_t kbps) {
  SendRates& rates = state_.rates;
  rates.initial_bps = rates.delay_based_bps = rates.target_bps = kbps * 1000;
  state_.pacer.update_bitrate(kbps);
  state_.controller->set_estimated_bitrate(rates.initial_bps, now_ms());
}

void SendTarget::update_voip_mode_bwe_range() {
  const CallMode mode = state_.call.voip_mode;
  const std::optional<CallMode> previous = std::exchange(ranged_mode_, mode);
  if (previous == mode) return;
  const bool video = state_.call.is_video();
  const uint32_t min_bps = video ? state_.rates.min_bps : SendRates::kAudioOnlyMinBps;
  const uint32_t max_bps =
      video ? state_.rates.ceiling_bps() : (state_.audio.max_kbps() + kStreamOverheadKbps) * 1000;
  if (!previous) {
    ELOG(kInfo, "[VOIP] init voip_mode is %s", video ? "VIDEO_MODE" : "AUDIO_MODE");
    // A call that begins with video has its range from its streams.
    if (video) return;
  } else {
    ELOG(kInfo, "[VOIP] voip_mode is change to %s bwRangeMin_bps %d  bwRangeMax_bps %d",
         video ? "VIDEO_MODE" : "AUDIO_MODE ", min_bps, max_bps);
  }
  state_.controller->set_estimated_bitrate(min_bps, now_ms());
  state_.controller->set_min_bitrate(min_bps);
  state_.controller->set_initial_bandwidth(min_bps, max_bps);
}

void SendTarget::set_video_rate_threshold(int32_t max_kbps) {
  SendRates& rates = state_.rates;
  if (max_kbps == -1) rates.video_max_kbps = 2000;
  if (max_kbps > 0) rates.video_max_kbps = static_cast<uint32_t>(max_kbps);
  ELOG(kInfo, "[VOIP]set video rate threshold rate_max:%d, rate_min:%d", max_kbps, -1);

  const uint32_t kbps = rates.target_bps / 1000;
  state_.pacer.update_bitrate(kbps);
  state_.pacer.set_min_pacing_and_max_padding_bitrate(rates.video_min_kbps, rates.video_max_kbps);
  ELOG(kInfo,
       "[VOIP]#S #BWE #TEST Update pace sender first time : bitrate %dkbps, min pace %dkpbs, max "
       "padding %dkbps",
       kbps, rates.video_min_kbps, rates.video_max_kbps);
  rates.delay_based_bps = kbps * 1000;
  state_.controller->set_estimated_bitrate(rates.delay_based_bps, now_ms());
}

void SendTarget::set_send_bitrate(uint32_t target_bps, int32_t delay_ms) {
  const CallConditions& call = state_.call;
  SendRates& rates = state_.rates;
  rates.target_bps = target_bps;
  rates.delay_based_bps =
      call.scales_resolution() ? std::min(target_bps, rates.ceiling_bps()) : target_bps;
  if (!call.pacing()) return;
  if (!call.is_video()) {
    update_audio_only_rate();
  } else if (rates.streams_known) {
    allocator_.allocate_bitrate();
    fit_ceiling_to_subscriptions();
    update_pacer_bitrate(delay_ms);
  }
}

void SendTarget::update_loss_based_bitrate(uint32_t loss_percent) {
  SendRates& rates = state_.rates;
  const std::optional<uint32_t> kbps = loss_based_.update_loss_based_bitrate(
      loss_percent, state_.rtt.peer.x8() / 8, now_ms(), rates);
  if (!kbps) return;
  rates.loss_based_bps = *kbps * 1000;
  if (!rates.streams_known) return;
  allocator_.allocate_bitrate();
  state_.pacer.update_bitrate(rates.allowed_bps() / 1000);
  state_.pacer.set_min_pacing_and_max_padding_bitrate(rates.video_min_kbps, rates.ceiling_kbps);
}

// No bandwidth is probed for on behalf of a stream that nobody receives.
void SendTarget::fit_ceiling_to_subscriptions() {
  if (state_.call.simulcast_mode == SimulcastMode::kOneStream) return;
  uint32_t count = 0;
  uint32_t video_kbps = 0;
  for (uint32_t ssrc : state_.streams.subscribed()) {
    const PublishedStream* stream = state_.streams.find(ssrc);
    const VideoSimulcastRes layer = ssrc_to_stream_index(ssrc);
    if (!stream || (layer != VideoSimulcastRes::kHigh && layer != VideoSimulcastRes::kLow)) {
      continue;
    }
    ++count;
    video_kbps += stream->publish_kbps;
  }
  if (count == 0) return;
  state_.rates.ceiling_kbps =
      (count * kStreamOverheadKbps + kAudioAllowanceKbps + video_kbps) * 3 / 2;
  ELOG_DETAIL(kTrace, "recalc ceiling bw:%d, stream_count:%d, total_video_bitrate:%d",
              state_.rates.ceiling_kbps, count, video_kbps);
}

void SendTarget::update_pacer_bitrate(int32_t delay_ms) {
  const SendRates& rates = state_.rates;
  PacedSender& pacer = state_.pacer;
  if (state_.call.bbr_mode) {
    const bool fixed = state_.call.video_quality_mode == EncodeMode::kFixedRate;
    pacer.update_bitrate(fixed ? rates.fixed_pacing_bps / 1000 * 6 / 5
                               : std::max(rates.pacing_bps / 1000, kMinPacingKbps));
    if (!state_.call.scales_resolution()) return;
    const uint32_t max_kbps = rates.compensated(rates.ceiling_kbps);
    pacer.set_min_pacing_and_max_padding_bitrate(kMinPacingKbps, max_kbps);
    state_.controller->set_initial_bandwidth(rates.min_bps, rates.compensated(rates.ceiling_bps()));
    ELOG_DETAIL(kTrace, "bbr max bw set:%u", max_kbps);
    return;
  }

  uint32_t kbps = rates.allowed_bps() / 1000;
  const bool audio_alone = state_.streams.high_ssrc() == 0 || state_.streams.high_in_long_jump();
  // At its floor Gcc cannot go lower, so a long queue is drained by sending less than it says.
  if (audio_alone && kbps >= 50 && kbps <= 100) {
    if (delay_ms > 1000) kbps -= delay_ms > 3000 ? 25 : 20;
    ELOG(kInfo, "core_info, video_mode, pace update bitrate:%d, min:%d", kbps, kMinPacingKbps);
  }
  pacer.update_bitrate(kbps);
  pacer.set_min_pacing_and_max_padding_bitrate(audio_alone ? kMinPacingKbps : rates.video_min_kbps,
                                               rates.ceiling_kbps);
}

void SendTarget::update_audio_only_rate() {
  const SendRates& rates = state_.rates;
  AudioRateControl& audio = state_.audio;
  const uint32_t send_kbps = rates.allowed_bps() / 1000;
  audio.set_target_for_audio_only(send_kbps);

  const uint32_t pacing_kbps =
      state_.call.bbr_mode ? std::max(rates.pacing_bps / 1000, kMinPacingKbps) : send_kbps;
  const uint32_t audio_with_headroom_kbps = (audio.max_kbps() + kStreamOverheadKbps) * 5 / 4;
  const uint32_t max_padding_kbps = rates.compensated(audio_with_headroom_kbps);
  state_.pacer.update_bitrate(pacing_kbps);
  state_.pacer.set_min_pacing_and_max_padding_bitrate(kMinPacingKbps, max_padding_kbps);
  ELOG_DETAIL(kTrace,
              "audio_mode new_bits:%d, target_bw_kbps %u audio_target_kbps %u audio_kbps_min %u "
              "audio_kbps_max %u, max_padding:%d, pacing:%d",
              rates.delay_based_bps, send_kbps, audio.target_kbps(), audio.min_kbps(),
              audio.max_kbps(), max_padding_kbps, pacing_kbps);
}

}  // namespace plax
