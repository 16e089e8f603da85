#include "engine/qos/advance_drop.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

constexpr uint32_t kFloorBps = SendRates::kAudioOnlyMinBps;
constexpr uint32_t kMaxCeilingKbps = 1500;

// One for each value of i_turnOffVideo.
struct DropPolicy {
  bool only_when_severe = false;
  bool thins_out = true;         // video returns step by step
  bool ends_skipping = true;     // and may reach its full frame rate before the drop ends
  uint32_t end_at_minimums = 2;  // the drop ends at this many times the encoder's minimum rate
  int64_t min_duration_ms = 0;
  float weak_factor = 0.7f;  // of the acknowledged rate
};

const DropPolicy& policy_of(const CallConditions& call) {
  static constexpr std::array<DropPolicy, 5> kPolicies{{
      {.only_when_severe = true, .thins_out = false, .end_at_minimums = 3},
      {.ends_skipping = false},
      {.min_duration_ms = 50'000, .weak_factor = 0.5f},
      {.weak_factor = 0.6f},
      {},
  }};
  return kPolicies.at(static_cast<size_t>(call.modes.i_turnOffVideo - 1));
}

}  // namespace

uint32_t AdvanceDrop::update(uint32_t target_bps, int32_t rtt_ms) {
  const bool dropping = state_.streams.high_in_long_jump();
  if (!state_.call.is_video() || state_.rates.ceiling_kbps > kMaxCeilingKbps) {
    if (dropping) stop();
    return target_bps;
  }
  skip_frames(false, 2);
  const auto acked_bps =
      static_cast<float>(state_.controller->get_acknowledged_bitrate().value_or(0));
  const uint32_t weak_bps =
      severe_
          ? kFloorBps
          : std::max(saturate<uint32_t>(acked_bps * policy_of(state_.call).weak_factor), kFloorBps);
  return dropping ? keep_dropping(target_bps, weak_bps, rtt_ms)
                  : start_if_needed(target_bps, weak_bps);
}

uint32_t AdvanceDrop::start_if_needed(uint32_t target_bps, uint32_t weak_bps) {
  const int64_t now = now_ms();
  const int64_t bad_for_ms = delay_.intolerable_for_ms(now);
  const bool severe = bad_for_ms > 10'000 || delay_.excess_ms() > 5'000;
  const bool bad = bad_for_ms > 3'000 || delay_.excess_ms() > 2'000;
  if (!severe && (!bad || policy_of(state_.call).only_when_severe)) {
    return bad_for_ms > 2'000 ? state_.rates.min_bps : target_bps;
  }

  severe_ = severe;
  start_ms_ = now;
  skip_frames(true, 1);
  state_.streams.set_long_jump(state_.streams.high_ssrc(), true);
  state_.controller->set_min_bitrate(kFloorBps);
  state_.controller->set_estimated_bitrate(weak_bps, now);
  state_.pacer.set_min_pacing_and_max_padding_bitrate(kFloorBps / 1000, state_.rates.ceiling_kbps);
  state_.audio.set_audio_packet_len(AudioRateControl::kLongPacketMs);
  ELOG(kInfo, "[VOIP]#S #BWE advance drop  long drop frame is start!!!");
  return weak_bps;
}

uint32_t AdvanceDrop::keep_dropping(uint32_t target_bps, uint32_t weak_bps, int32_t rtt_ms) {
  // A queue cannot be longer than the round trip; if it seems so, the minimum is out of date.
  if (delay_.excess_ms() > rtt_ms + std::max<int64_t>(int64_t{rtt_ms} * 13 / 10, 200)) {
    delay_.rebase();
    ELOG(kInfo, "[VOIP]#S #BWE advance drop  min_net_delay is uptate");
  }
  skip_frames(true, 1);
  skipping_ = true;
  // Without video, only padding can show that the bandwidth is back.
  if (state_.pacer.padding_paused()) {
    state_.pacer.set_padding_paused(false);
    ELOG(kInfo, "[VOIP]#S #BWE startpadding because long_jump_flag is true");
  }

  if (delay_.excess_ms() > 500 && rtt_ms > 500) {
    state_.controller->set_estimated_bitrate(weak_bps, now_ms());
    ELOG(kInfo,
         "[VOIP]#S #BWE advance drop  #bitrate freeze to weak_network_min_bw_bps %d  "
         "courrent_net_delay_tmp  %d   min_net_delay  %d   current_rtt %d",
         weak_bps, delay_.current_ms(), delay_.min_ms(), rtt_ms);
    return weak_bps;
  }

  const DropPolicy& policy = policy_of(state_.call);
  const SendRates& rates = state_.rates;
  const PublishedStream* high = state_.streams.find(VideoSimulcastRes::kHigh);
  const uint32_t allocated_kbps = high ? high->allocated_kbps : 0;
  const uint32_t enough_kbps =
      std::min(rates.published_kbps, rates.video_min_kbps * policy.end_at_minimums);
  if (allocated_kbps > enough_kbps && now_ms() - start_ms_ > policy.min_duration_ms) {
    stop();
  } else if (policy.thins_out) {
    thin_out_frames(allocated_kbps);
  }
  return target_bps;
}

// One frame in as many as the allocation falls short of the encoder's minimum.
void AdvanceDrop::thin_out_frames(uint32_t allocated_kbps) {
  const float shortfall = static_cast<float>(state_.rates.video_min_kbps) /
                          static_cast<float>(std::max(allocated_kbps, 1u));
  if (shortfall <= 1.8f && policy_of(state_.call).ends_skipping) {
    skipping_ = false;
    skip_frames(false, 1);
  } else if (shortfall < 20) {
    skip_frames(true, std::max(saturate<uint32_t>(std::ceil(shortfall)), 2u));
  }
}

void AdvanceDrop::stop() {
  skipping_ = false;
  skip_frames(false, 1);
  skip_frames(false, 2);
  state_.streams.set_long_jump(state_.streams.high_ssrc(), false);
  state_.controller->set_min_bitrate(state_.rates.min_bps);
  state_.audio.set_audio_packet_len(AudioRateControl::kShortPacketMs);
  ELOG(kInfo, "[VOIP]#S #BWE advance drop  long drop frame is stop!!! ");
}

void AdvanceDrop::skip_frames(bool enable, uint32_t interval) {
  if (state_.call.strategy.frame_jump_enable) state_.notices.set_frame_jump(enable, interval, 0);
}

}  // namespace plax
