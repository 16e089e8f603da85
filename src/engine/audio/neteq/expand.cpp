/*
 * Fills a gap with one pitch period per call. The first call of a gap analyses the end of the sync
 * buffer into a pitch and one voice model per channel; later calls reuse them until `Reset` asks
 * for a new analysis. Each period mixes repeated waveform with shaped noise, scales it by the
 * channel's gain and adds background noise. Gain, voiced share and period count carry over between
 * calls, so the order of calls shapes the fade.
 */
#include "engine/audio/neteq/expand.h"

#include <bit>

#include "media/dsp/spl/spl.h"

namespace plax::neteq {
namespace {

// Successive periods swing between three variants of lag and waveform.
constexpr std::array<size_t, 4> kVariantCycle = {0, 1, 2, 1};
constexpr int64_t kTooManyPeriods = 200;
constexpr int kAudibleGainQ14 = kUnityQ14 / 20;

// However steady the voice was, it fades from the fourth period on, and faster from the eighth.
int least_mute_slope_q20(int64_t period, Format format) {
  // The slope is applied per sample, so it shrinks as the rate grows: at 16 kHz 1049 becomes 524.
  return (period >= 7 ? 2097 : period >= 3 ? 1049 : 0) / format.fs_mult();
}

}  // namespace

PLAX_AudioMultiVector PLAX_Expand::Process() {
  if (!in_gap_) AnalyzeSignal();
  return generate(kVariantCycle[periods_ % kVariantCycle.size()], false);
}

// Outside a gap there is no model yet, so `Process` analyses first; its variant is then 0 as well.
PLAX_AudioMultiVector PLAX_Expand::final_period() {
  return in_gap_ ? generate(0, true) : Process();
}

void PLAX_Expand::AnalyzeSignal() {
  spl::init();
  const size_t history = format_.scaled(kExpandHistoryAt8Khz);
  // The pitch comes from channel 0 alone, which gives all channels periods of the same length.
  pitch_ = find_pitch(sync_buffer_.tail(0, history), format_);
  channels_.clear();
  for (size_t c = 0; c < format_.channels; ++c)
    channels_.push_back({model_voice(sync_buffer_.tail(c, history), format_, pitch_)});
  background_noise_.mute();
  in_gap_ = true;
  periods_ = 0;
}

PLAX_AudioMultiVector PLAX_Expand::generate(size_t variant, bool steady) {
  const size_t lag = pitch_.lags()[variant];
  const size_t overlap = format_.overlap();
  const PLAX_AudioVector white =
      periods_ == 0 ? random_vector_.restart(lag) : random_vector_.Generate(lag);

  PLAX_AudioMultiVector output(format_.channels);
  for (size_t c = 0; c < format_.channels; ++c) {
    Channel& channel = channels_[c];
    VoiceModel& model = channel.model;
    PLAX_AudioVector voiced = voiced_period(model, variant, lag);
    // The overlap is blended into the sync buffer and is not part of the output. It is scaled
    // first, so that the buffer ends at the level where this period begins.
    if (channel.gain_q14 > kAudibleGainQ14 && channel.voiced_share_q14 > kUnityQ14 / 2) {
      const Samples lead_in = Samples(voiced).first(overlap);
      RampSignal(lead_in, channel.gain_q14, 0);
      overlap_add(sync_buffer_.tail(c, overlap), lead_in);
    }

    output[c] = model.unvoiced.shape(white);
    mix_in_voiced(channel, SampleView(voiced).subspan(overlap), output[c], steady);
    // The maximum is stored back, so the slope never falls within a gap.
    model.mute_slope_q20 = std::max(model.mute_slope_q20, least_mute_slope_q20(periods_, format_));
    if (periods_ > 0 || !model.onset) fade(channel, output[c], steady);
    background_noise_.add_to(output[c], c, white, steady ? 0 : model.mute_slope_q20,
                             periods_ >= kTooManyPeriods);
  }
  ++periods_;
  return output;
}

// The overlap and one period. Variant 0 is the last period; 1 and 2 take a quarter and a half from
// the one before.
PLAX_AudioVector PLAX_Expand::voiced_period(const VoiceModel& model, size_t variant,
                                            size_t lag) const {
  PLAX_AudioVector voiced(format_.overlap() + lag);
  // `last_period` is `max_lag` plus the overlap long, so a shorter lag starts later and still ends
  // at the newest sample.
  const size_t start = model.last_period.size() - voiced.size();
  const auto quarters = static_cast<int16_t>(variant);
  WebRtcSpl_ScaleAndAddVectorsWithRound(&model.last_period[start], 4 - quarters,
                                        &model.earlier_period[start], quarters, 2, voiced.data(),
                                        voiced.size());
  return voiced;
}

void PLAX_Expand::mix_in_voiced(Channel& channel, SampleView voiced, Samples unvoiced,
                                bool steady) const {
  size_t gliding = 0;
  if (!steady) {
    // The whole range would take several periods.
    const int step_q14 = 256 >> (static_cast<int>(std::bit_width(max_lag())) - 5);
    const int distance_q14 = channel.voiced_share_q14 - channel.model.voiced_share_q14;
    gliding = std::min<size_t>(distance_q14 / step_q14, voiced.size());
    channel.voiced_share_q14 =
        CrossFade(voiced, unvoiced.first(gliding), channel.voiced_share_q14, step_q14);
    // The distance need not be a multiple of the step, so a finished glide lands exactly on the
    // target.
    if (gliding < voiced.size()) channel.voiced_share_q14 = channel.model.voiced_share_q14;
  }
  CrossFade(voiced.subspan(gliding), unvoiced.subspan(gliding), channel.voiced_share_q14, 0);
}

void PLAX_Expand::fade(Channel& channel, Samples period, bool steady) const {
  RampSignal(period, channel.gain_q14, 0);
  if (steady) return;
  const int slope_q20 = channel.model.mute_slope_q20;
  RampSignal(period, kUnityQ14, -slope_q20);

  // At a slope of 1049, 100 samples lose 113092 >> 6 = 1767, which leaves 14617/16384 of the gain.
  const int loss_q14 = (slope_q20 * static_cast<int>(period.size()) + 8192) >> 6;
  const int gain_q14 = multiply_q14(channel.gain_q14, std::max(kUnityQ14 - loss_q14, 0));
  // Rounding would keep a small gain alive for ever.
  channel.gain_q14 = periods_ > 3 && gain_q14 >= channel.gain_q14 ? 0 : gain_q14;
}

}  // namespace plax::neteq
