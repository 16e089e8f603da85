/*
 * Extends a concealment until decoded audio fits onto it, and cross-fades there. `Process` lines
 * up the unplayed samples with repeated concealment, finds the joining point on channel 0, and
 * uses it for all channels so that they stay aligned. The front of the result goes back into the
 * sync buffer and the rest stays in `audio`.
 */
#include "engine/audio/neteq/merge.h"

#include "engine/audio/neteq/peak_detection.h"

namespace plax::neteq {
namespace {

constexpr size_t kMaxUnplayed = 1260;
// In samples at 8 kHz.
constexpr size_t kSearchedLength = 202;
constexpr size_t kLevelLength = 64;
constexpr size_t kFadeLength = 60;
constexpr int kRecoverySlopeQ20 = 4194;
// In samples at 4 kHz.
constexpr size_t kMatchLength = 40;
constexpr size_t kMaxMatchLags = 60;

void repeat_until(PLAX_AudioMultiVector& audio, const PLAX_AudioMultiVector& period,
                  size_t length) {
  while (audio.Size() < length) audio.PushBackFromIndex(period, 0);
}

}  // namespace

void PLAX_Merge::Process(PLAX_AudioMultiVector& audio, std::span<int> gains_q14) {
  if (sync_buffer_.FutureLength() > kMaxUnplayed) {
    sync_buffer_.InsertZerosAtIndex(sync_buffer_.FutureLength() - kMaxUnplayed,
                                    sync_buffer_.next_index());
  }
  const size_t unplayed = sync_buffer_.FutureLength();
  // This has to come before the unplayed samples are copied, since it may blend the concealment
  // into the sync buffer's overlap.
  const PLAX_AudioMultiVector period = expand_.final_period();
  PLAX_AudioMultiVector concealed(format_.channels);
  concealed.PushBackFromIndex(sync_buffer_.samples(), sync_buffer_.next_index());
  repeat_until(concealed, period, format_.scaled(kSearchedLength));

  const size_t start = CorrelateAndPeakSearch(concealed[0], audio[0], unplayed);
  // The joining point may lie near the end, and the cross-fade needs its full length of
  // concealment beyond it.
  repeat_until(concealed, period, start + format_.scaled(kFadeLength));
  for (size_t c = 0; c < format_.channels; ++c) {
    // A level of 16384 and a mute factor of 8192 give 8192.
    gains_q14[c] = (gains_q14[c] * expand_.MuteFactor(c)) >> 14;
    audio[c] = join(concealed[c], audio[c], start, gains_q14[c]);
  }
  // The search guarantees at least `unplayed` samples, so the replaced part is fully covered.
  sync_buffer_.ReplaceAtIndex(audio, unplayed, sync_buffer_.next_index());
  audio.PopFront(unplayed);
}

size_t PLAX_Merge::CorrelateAndPeakSearch(SampleView concealed, SampleView decoded,
                                          size_t unplayed) const {
  // The result has to fill a block, and to cover what it replaces.
  const size_t needed = std::max(format_.block() + format_.overlap(), unplayed);
  // At 8 kHz a block and overlap need 85 samples; 80 decoded ones can then start no earlier than
  // 5. The inner minimum keeps the unsigned result at 0 when there are more than enough.
  const size_t earliest = needed - std::min(needed, decoded.size());

  const size_t decimation = format_.scaled(2);
  // One pitch period of lags is enough, as the phase repeats after that.
  const size_t lags = std::min(expand_.max_lag() / decimation + 1, kMaxMatchLags);
  std::vector<int32_t> correlation = cross_correlation(
      downsample_to_4khz(decoded, format_, kMatchLength),
      downsample_to_4khz(concealed, format_, kMatchLength + kMaxMatchLags), 0, lags, 1);
  const size_t skipped = earliest / decimation;
  // Drops the lags before `earliest`; the resize pads with zeros, so there are always `lags + 1`
  // values to search.
  correlation.resize(skipped + lags + 1);
  return earliest + PeakDetection(std::span(correlation).subspan(skipped), format_).position;
}

PLAX_AudioVector PLAX_Merge::join(SampleView concealed, Samples decoded, size_t start,
                                  int& gain_q14) const {
  // Start no quieter than the concealment still is.
  const size_t compared = std::min(format_.scaled(kLevelLength), decoded.size());
  gain_q14 = std::max(gain_q14, attenuation_to_match(energy(decoded.first(compared)),
                                                     energy(concealed.first(compared))));
  // At 8 kHz the gain climbs by 4194 / 2^20 per sample, so full recovery from silence takes about
  // 250 samples. The level reached is handed back for the audio that follows.
  gain_q14 = RampSignal(decoded, gain_q14, kRecoverySlopeQ20 / format_.fs_mult());
  CrossFade(concealed.subspan(start),
            decoded.first(std::min(format_.scaled(kFadeLength), decoded.size())));

  PLAX_AudioVector joined(concealed.begin(), concealed.begin() + start);
  append(joined, decoded);
  return joined;
}

}  // namespace plax::neteq
