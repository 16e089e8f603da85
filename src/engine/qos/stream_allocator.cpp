/*
 * Turns the estimated sending rate into an audio target and a setting for each video encoder. With
 * pacing on and a delay-based rate known, the rate is capped and split, and the shares go to the
 * audio control and to each stream's allocated_kbps. A second step reads that field back, runs it
 * through the stream's codec filter and posts the outcome as notices. The field links the two
 * steps, so the split has to come before the encoders are set.
 */
#include "engine/qos/stream_allocator.h"

#include <algorithm>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

using enum VideoSimulcastRes;

constexpr uint32_t kStarvedAudioKbps = 12;
// The relay mixes a bypass live at this rate.
constexpr int32_t kBypassLiveFps = 15;

uint32_t allocated_kbps(const PublishedStream* stream) {
  return stream ? stream->allocated_kbps : 0;
}

}  // namespace

void StreamAllocator::allocate_bitrate() {
  VideoStreams& streams = state_.streams;
  const bool has_low = state_.call.simulcast_mode == SimulcastMode::kHighAndLow;
  PublishedStream* high = streams.find(kHigh);
  PublishedStream* low = has_low ? streams.find(kLow) : nullptr;
  const SendRates& rates = state_.rates;
  AudioRateControl& audio = state_.audio;

  if (state_.call.pacing() && rates.delay_based_bps != 0) {
    allocate_send_bitrate(high, low);
  } else if (state_.call.pacing() || rates.loss_based_bps == 0) {
    // Reached with pacing on but no delay-based rate, or with pacing off and no loss-based rate.
    // The return skips the loop below, so the video encoders keep their last settings.
    audio.set_target(kStarvedAudioKbps);
    ELOG(kError,
         "#pace_send_and_bandwidth_detect_flag is 0 or video_bw_bitrate_delay is 0 , and  "
         "video_bw_bitrate_lost is  0, not change bitrate");
    return;
  } else {
    // Without pacing nothing is split anew: the loop below applies whatever allocated_kbps each
    // stream still holds. The audio_kbps figure serves the log line alone.
    audio.set_target(audio.max_kbps());
    const int64_t audio_kbps = std::max<int64_t>(
        audio.demand().copies() * audio.codec_kbps() + audio.demand().overhead_kbps(), 64);
    ELOG_DETAIL(kDebug,
                "#pace_send_and_bandwidth_detect_flag is 0 or video_bw_bitrate_delay is 0 , but  "
                "video_bw_bitrate_lost is not 0 send_bitrate %u",
                saturate<uint32_t>(rates.loss_based_bps / 1000 - audio_kbps - kStreamOverheadKbps));
  }
  const bool no_video = allocated_kbps(high) == 0 && allocated_kbps(low) == 0;
  for (PublishedStream* stream : {high, low}) {
    if (!stream) continue;
    // An encoder cannot be set to 0, but must not go on at its old rate when there is no room.
    const bool running = stream->granted_kbps != 0 && streams.subscribed().contains(stream->ssrc);
    // The 1 is used only when both layers have 0. If just one has, set_video_codec_rate ignores
    // its 0 and that encoder's setting stays.
    set_video_codec_rate(*stream, no_video && running ? 1 : stream->allocated_kbps);
  }
}

// Gcc's target runs ahead of the path, so the encoders are held to what is known to arrive.
uint32_t StreamAllocator::send_bitrate() const {
  if (state_.call.bbr_mode) return state_.rates.delay_based_bps;
  uint32_t bps = state_.rates.allowed_bps();
  if (const int32_t queued_ms = backlog_ms(state_.pacer.backlog().video, bps); queued_ms > 1000) {
    // More than a second of queued video costs a fifth of the rate: 1,000,000 becomes 800,000. In
    // 32 bits the product would overflow above about 53.7 Mbps.
    bps = saturate<uint32_t>(int64_t{bps} * 80 / 100);
    ELOG(kInfo, "v_buf:%d, core_info cutoff send_bitrate to:%d", queued_ms, bps);
  }
  // Without padding, what arrives is only what the encoders made of their last share. Held to that,
  // they would shrink at every step.
  if (state_.pacer.padding_paused()) return bps;
  return std::min(bps, state_.controller->get_acknowledged_bitrate().value_or(bps));
}

void StreamAllocator::allocate_send_bitrate(PublishedStream* high, PublishedStream* low) {
  split(send_bitrate(), high, low);
  if (state_.call.simulcast_mode != SimulcastMode::kOneStream && high &&
      state_.streams.subscribed().contains(high->ssrc)) {
    // Comes after the split, so that the gate sees the high stream's new share.
    gate_.gate_high_stream(*high, low ? low->ssrc : 0);
  }

  const int64_t video_bps = (int64_t{allocated_kbps(high)} + allocated_kbps(low)) * 1000;
  // An eighth of each new sum enters the mean: 800,000 followed by 1,600,000 gives 700,000 +
  // 200,000 = 900,000. An average of 0 means none yet, so the next sum is taken whole.
  average_video_bps_ =
      average_video_bps_ == 0 ? video_bps : 7 * average_video_bps_ / 8 + video_bps / 8;

  if (state_.feedback_has_stopped()) {
    // This pass was already split by the old rate, so the loss-based one can count from the next
    // pass at the earliest.
    state_.rates.delay_based_bps = state_.rates.loss_based_bps;
  }
}

void StreamAllocator::split(uint32_t total_bps, PublishedStream* high, PublishedStream* low) {
  const bool simulcast = state_.call.simulcast_mode != SimulcastMode::kOneStream;
  // A single stream is given a share even without a subscriber; in simulcast only subscribed
  // layers take part.
  const bool high_wanted = !simulcast || state_.streams.is_subscribed(kHigh);
  const bool low_wanted = simulcast && state_.streams.is_subscribed(kLow);

  Allocation allocation{.audio_kbps = state_.audio.target_kbps()};
  if (high_wanted && low_wanted) {
    allocation = split_between_both(total_bps, high);
  } else if (high_wanted || low_wanted) {
    const PublishedStream* only = high_wanted ? high : low;
    allocation = allocate_one_stream(total_bps, state_.audio.demand(),
                                     only ? only->redundancy.ratio() : 0, only ? only->ssrc : 0);
    // allocate_one_stream hands back its video share as high_kbps, so it must move over when the
    // one wanted layer is the low one.
    if (low_wanted) std::swap(allocation.high_kbps, allocation.low_kbps);
  }
  state_.audio.set_target(allocation.audio_kbps);
  if (high) high->allocated_kbps = allocation.high_kbps;
  if (low) low->allocated_kbps = allocation.low_kbps;
}

Allocation StreamAllocator::split_between_both(uint32_t total_bps,
                                               const PublishedStream* high) const {
  const VideoStreams& streams = state_.streams;
  PeriodMean red_ratio;
  for (const auto& [ssrc, stream] : streams.all()) red_ratio.add(stream.redundancy.ratio());
  const PublishedStream* low = streams.find(kLow);
  // The high stream enters with its model's least rate at the smallest size, the low one with its
  // publish rate. A layer that is not found enters as an empty demand.
  return allocate_two_streams(
      total_bps, state_.audio.demand(), static_cast<float>(red_ratio.take().value_or(0)),
      high ? StreamDemand{high->ssrc, high->model.get_min_bitrate_at_smallest_size()}
           : StreamDemand{},
      low ? StreamDemand{low->ssrc, low->publish_kbps} : StreamDemand{});
}

void StreamAllocator::set_video_codec_rate(PublishedStream& stream, uint32_t kbps) {
  if (kbps == 0) return;
  // Has to be a copy from before the filter runs, since the log below compares it with the setting
  // afterwards.
  const CodecSetting before = stream.codec.current();
  const auto [setting, starved] = stream.codec.set_video_codec_rate(
      kbps, stream.model, limits_for(ssrc_to_stream_index(stream.ssrc)), now_ms());
  const uint32_t max_kbps = state_.rates.video_max_kbps;
  // The network grading reads this figure as the stream's rate. A video_max_kbps of 0 means no
  // limit; with 900 asked and a limit of 600, 600 is recorded.
  stream.granted_kbps = max_kbps == 0 ? kbps : std::min(kbps, max_kbps);
  if (starved) state_.notices.post(&QosCallbacks::stream_adapted, stream.ssrc);
  if (setting) apply_codec_setting(stream.ssrc, *setting);

  const CodecSetting& after = stream.codec.current();
  const auto width = saturate<uint32_t>(static_cast<float>(stream.profile.width) * after.ratio);
  const auto height = saturate<uint32_t>(static_cast<float>(stream.profile.height) * after.ratio);
  if (setting && (width == 0 || height == 0)) {
    ELOG(kError,
         "[simulcast] set_video_codec_rate error, ssrc:%x, bitrate:%u, res_raito:%.2f, fps:%u, "
         "width:%u, height:%u",
         stream.ssrc, after.kbps, after.ratio, after.fps, width, height);
  }
  const bool tracing = engine_logger().enabled() && engine_logger().admits(EngineLogLevel::kTrace);
  if (after.fps != before.fps || after.ratio != before.ratio || tracing) {
    ELOG(kInfo,
         "[simulcast] set_video_codec_rate, ssrc:%x, in_rate:%u, c_rate:%u, res_raito:%.2f, "
         "fps:%u, width:%u, height:%u",
         stream.ssrc, kbps, after.kbps, after.ratio, after.fps, width, height);
  }
}

CodecSettingFilter::Limits StreamAllocator::limits_for(VideoSimulcastRes layer) const {
  const CallConditions& call = state_.call;
  const SendRates& rates = state_.rates;
  CodecSettingFilter::Limits limits{.gradual_fps = !call.bbr_mode, .follow_model = call.share_doc};
  if (rates.video_max_kbps != 0) limits.max_kbps = rates.video_max_kbps;
  if (call.scales_resolution()) limits.max_kbps = std::min(limits.max_kbps, rates.ceiling_kbps);
  if (const auto max_fps = max_fps_.find(layer); max_fps != max_fps_.end()) {
    const bool mixed = call.meeting_mode && call.rtmp_live && call.member_count >= 1;
    // In a mixed live the relay's rate caps the application's: 30 becomes 15, while 10 stays 10.
    limits.max_fps = mixed ? std::min(max_fps->second, kBypassLiveFps) : max_fps->second;
  }
  return limits;
}

void StreamAllocator::apply_codec_setting(uint32_t ssrc, const CodecSetting& setting) {
  QosNotices& notices = state_.notices;
  // The frame rate is reported even when the encoder callback below is held back, for a loopback
  // or for a low stream without a subscriber.
  notices.post(&QosCallbacks::frame_rate, saturate<uint32_t>(setting.fps), ssrc);
  const VideoSimulcastRes layer = ssrc_to_stream_index(ssrc);
  const bool unwatched = layer == kLow && !state_.streams.subscribed().contains(ssrc);
  if (suppress_encoder_callback_ || unwatched) return;
  notices.post(&QosCallbacks::codec_setting, setting.kbps, setting.fps, setting.ratio, layer);
}

}  // namespace plax
