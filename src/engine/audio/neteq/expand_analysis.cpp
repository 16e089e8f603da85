/*
 * Turns the audio before a gap into a pitch and a voice model. `find_pitch` nominates lags by
 * correlation at 4 kHz and refines each by distortion at the full rate. `model_voice` needs that
 * pitch to compare the last period with the one before it, and derives the voiced share, the noise
 * filter and the fade slope from the history. The functions keep no state of their own, so
 * channels can be modelled independently.
 */
#include "engine/audio/neteq/expand_analysis.h"

#include <cmath>

#include "engine/audio/neteq/dsp.h"
#include "engine/audio/neteq/peak_detection.h"

namespace plax::neteq {
namespace {

// In samples at 8 kHz.
constexpr size_t kMinLag = 20;
constexpr size_t kMaxLag = 120;
constexpr size_t kLagSearchRadius = 4;
constexpr size_t kDistortionLength = 20;
constexpr size_t kPredictorLength = 160;

constexpr int kPitchCandidates = 3;
constexpr int kSteepOnsetQ13 = 14747;  // 1.8
constexpr size_t kPredictorOrder = 6;
constexpr size_t kResidualLength = 128;

// The last `length` samples as they were `lag` samples earlier.
SampleView lagged(SampleView history, size_t length, size_t lag) {
  // With a length of 20 and a lag of 50 this spans the samples from 70 to 50 before the end. The
  // history must hold at least `length + lag` samples.
  return history.last(length + lag).first(length);
}

// The correlation at 4 kHz of the last 15 ms with their past, from the shortest lag upwards.
std::vector<int32_t> Correlation(SampleView history, Format format) {
  constexpr size_t kLength = 124, kWindow = 60, kLags = 51;
  const PLAX_AudioVector signal = downsample_to_4khz(
      history.last(format.scaled(2 * kLength) + downsampling_history(format)), format, kLength);
  // The window starts at 124 - 60 = 64 and the shortest lag is 10, so the comparison starts at 54
  // and steps back to 4, for lags of 10 to 60 at 4 kHz.
  return cross_correlation(SampleView(signal).last(kWindow), signal,
                           kLength - kWindow - kMinLag / 2, kLags, -1);
}

struct Distortion {
  size_t lag = 0;
  int64_t amount = INT64_MAX;
};

// Tries the lags around a candidate and sums the absolute differences from the signal one lag
// earlier. On a tie the shorter lag stays, as the comparison is strict.
Distortion least_distortion_near(SampleView history, Format format, size_t candidate) {
  const SampleView recent = history.last(format.scaled(kDistortionLength));
  const size_t radius = format.scaled(kLagSearchRadius);
  const size_t last_lag = std::min(format.scaled(kMaxLag) - 1, candidate + radius);
  Distortion best;
  // The candidate is at least the minimum lag, which exceeds the radius, so the unsigned
  // subtraction can't wrap.
  for (size_t lag = std::max(format.scaled(kMinLag), candidate - radius); lag <= last_lag; ++lag) {
    const SampleView earlier = lagged(history, recent.size(), lag);
    int64_t amount = 0;
    for (size_t i = 0; i < recent.size(); ++i) amount += std::abs(recent[i] - earlier[i]);
    if (amount < best.amount) best = {lag, amount};
  }
  return best;
}

// Q14, at the best lag between the two estimates.
int periodicity(SampleView history, Format format, Pitch pitch) {
  // Length and lag reach at most 120 samples each at 8 kHz, 240 together, which fits the history
  // of 256.
  const size_t length =
      std::clamp(pitch.distortion_lag + 10, format.scaled(kMaxLag / 2), format.scaled(kMaxLag));
  const SampleView recent = history.last(length);
  size_t best_lag = 0;
  int64_t best_product = INT64_MIN;
  for (size_t lag = std::min(pitch.distortion_lag, pitch.correlation_lag); lag <= pitch.max_lag();
       ++lag) {
    const int64_t product = dot_product(recent, lagged(history, length, lag));
    if (product > best_product) {
      best_product = product;
      best_lag = lag;
    }
  }
  return normalized_correlation(recent, lagged(history, length, best_lag));
}

// A cubic curve from periodicity to share, both in Q14. A periodicity of 8192 gives 5612, and
// 16384 gives 16424, which the clamp brings down to unity.
int voiced_share_q14(int periodicity_q14) {
  const int x = periodicity_q14;
  if (x <= 7875) return 0;
  const int x2 = (x * x) >> 14;
  const int x3 = (x2 * x) >> 14;
  return std::clamp((19931 * x - 16422 * x2 + 5776 * x3 - 5179 * kUnityQ14) / 4096, 0, kUnityQ14);
}

ShapedNoise model_unvoiced(SampleView history, Format format) {
  // If no predictor can be fitted, a one in Q12 followed by a zero stands in, so that there is
  // still a model.
  PLAX_AudioVector predictor =
      fit_predictor(history.last(format.scaled(kPredictorLength)), kPredictorOrder)
          .value_or(PLAX_AudioVector{kUnityQ12, 0});
  // Measured here because the next statement moves the predictor away.
  const double residual = residual_energy(history, predictor, kResidualLength);
  return {history, std::move(predictor), residual};
}

bool is_onset(int growth_q13) {
  return growth_q13 > kUnityQ13 * 3 / 2;
}

// Concealment continues a decay. It holds a steady voice, and lets anything else fade quickly.
int mute_slope_q20(int growth_q13, int voiced_share_q14, int lag, Format format) {
  if (is_onset(growth_q13)) {
    // This is 1 - 1/growth spread over one lag, in Q20, the slope that would undo the growth
    // within a period. Doubled amplitude at a lag of 100 gives 5242, which is halved to 2621 as a
    // steep onset; gentler onsets take an eighth.
    const int slope = (growth_q13 - kUnityQ13) * 4096 / ((growth_q13 * lag) >> 8);
    return growth_q13 >= kSteepOnsetQ13 ? (slope + 1) / 2 : (slope + 4) / 8;
  }
  // Negative while the level rises, but never returned so: the less voiced case takes the larger
  // of the two slopes, and the voiced case returns 0 above 98 percent.
  const int decay = (kUnityQ13 - growth_q13) * 128 / lag;
  if (voiced_share_q14 <= kUnityQ14 * 4 / 5) return std::max(decay, 5243 / format.fs_mult());
  return growth_q13 > kUnityQ13 * 98 / 100 ? 0 : decay;
}

}  // namespace

std::array<size_t, 3> Pitch::lags() const {
  const size_t sum = distortion_lag + correlation_lag;
  // Lags of 50 and 53 give {50, 51, 52}. None exceeds `max_lag`, which sizes the stored periods.
  return {distortion_lag, sum / 2,
          distortion_lag > correlation_lag ? (sum - 1) / 2 : (sum + 1) / 2};
}

Pitch find_pitch(SampleView history, Format format) {
  std::vector<int32_t> correlation = Correlation(history, format);
  Pitch best;
  int64_t best_merit = INT64_MIN;
  for (int i = 0; i < kPitchCandidates; ++i) {
    const Peak peak = PeakDetection(correlation, format);
    const size_t candidate = peak.position + format.scaled(kMinLag);
    const Distortion distortion = least_distortion_near(history, format, candidate);
    // Zero distortion means an exact repetition. It can't be divided by, so it wins outright if
    // the correlation is positive.
    int64_t merit = peak.height > 0 ? INT64_MAX : 0;
    if (distortion.amount > 0) merit = (peak.height << 24) / distortion.amount;
    if (merit > best_merit) {
      best_merit = merit;
      best = {distortion.lag, candidate};
    }
  }
  return best;
}

VoiceModel model_voice(SampleView history, Format format, Pitch pitch) {
  const size_t length = pitch.max_lag() + format.overlap();
  const SampleView last = history.last(length);
  const SampleView earlier = lagged(history, length, pitch.distortion_lag);
  PLAX_AudioVector last_period(last.begin(), last.end());
  PLAX_AudioVector earlier_period = last_period;

  // The earlier period is only of use when the two are within 6 dB of each other.
  const int64_t last_energy = energy(last);
  const int64_t earlier_energy = energy(earlier);
  // Stands when the last period has at least four times the energy of the earlier one. Outside the
  // 6 dB range `earlier_period` remains a copy of `last_period`, so the variants then differ in
  // lag but not in waveform.
  int growth_q13 = 2 * kUnityQ13;
  // Testing for zero here also protects the division below.
  if (earlier_energy == 0 || earlier_energy / 4 >= last_energy) {
    growth_q13 = kUnityQ13 / 2;
  } else if (last_energy / 4 < earlier_energy) {
    // Energies of 225 and 100 give 1.5, or 12288 in Q13, which just fails to count as an onset.
    growth_q13 = static_cast<int>(kUnityQ13 * std::sqrt(static_cast<double>(last_energy) /
                                                        static_cast<double>(earlier_energy)));
    std::ranges::transform(earlier, earlier_period.begin(), [&](int16_t sample) {
      return saturate((sample * growth_q13 + kUnityQ13 / 2) >> 13);
    });
  }

  const int voiced_share = voiced_share_q14(periodicity(history, format, pitch));
  return {
      .last_period = std::move(last_period),
      .earlier_period = std::move(earlier_period),
      .unvoiced = model_unvoiced(history, format),
      .voiced_share_q14 = voiced_share,
      .mute_slope_q20 =
          mute_slope_q20(growth_q13, voiced_share, static_cast<int>(pitch.distortion_lag), format),
      .onset = is_onset(growth_q13),
  };
}

}  // namespace plax::neteq
