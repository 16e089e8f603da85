/*
 * Keeps the wanted settings apart from the libopus encoder. Init stores rate, FEC and channels and
 * has Open build an encoder from them, while SetBitrate and SetPacketLossRate merely store values
 * that Encode applies before each frame. Those two can therefore be called at any time, and their
 * values survive a reopening.
 */
#include "media/codec/audio/opus_encoder.h"

#include <opus.h>

#include <algorithm>
#include <utility>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int kMinBitrateBps = 6000;
constexpr int kMaxBitrateBps = 510000;
constexpr int kComplexity = 5;
constexpr size_t kMaxPacketBytes = 4000;

// libopus accepts these but keeps them out of its public header. Hybrid mode keeps the speech
// layer, which carries the in-band FEC, in use at 48 kHz.
constexpr int kSetForceModeRequest = 11002;
constexpr int kModeHybrid = 1001;

}  // namespace

int opus_loss_step(float fraction, int current_percent) {
  struct Step {
    int percent;
    int margin;
  };
  // The highest step reached wins. From 5, a loss of 0.10 stays at 5, because entering 10 takes
  // 0.11; from 10, a loss of 0.095 stays at 10, because it is left only below 0.09.
  for (Step step : {Step{20, 2}, Step{10, 1}, Step{5, 1}, Step{1, 0}}) {
    const int edge = step.percent + (step.percent > current_percent ? step.margin : -step.margin);
    if (fraction >= static_cast<float>(edge) / 100) return step.percent;
  }
  return 0;
}

void OpusEncoder::Free::operator()(::OpusEncoder* codec) const {
  opus_encoder_destroy(codec);
}

bool OpusEncoder::Init(int rate_hz, bool inband_fec, int channels) {
  if (channels != 1 && channels != 2) {
    ELOG(kError, "[QAL]OpusEncoder channel_num error: %d", channels);
    return false;
  }
  if (codec_ && rate_hz == rate_hz_ && inband_fec == inband_fec_ && channels == channels_) {
    return true;
  }
  // Stored even if Open fails; codec_ is then null, so the same Init tries again.
  rate_hz_ = rate_hz;
  inband_fec_ = inband_fec;
  channels_ = channels;
  if (const int error = Open(); error != OPUS_OK) {
    ELOG(kError, "[QAL]opus enc error creating codec encoder %s", opus_strerror(error));
    return false;
  }
  return true;
}

int OpusEncoder::Open() {
  const bool music = rate_hz_ == 48000;
  int error = OPUS_OK;
  codec_.reset(opus_encoder_create(rate_hz_, channels_,
                                   music ? OPUS_APPLICATION_AUDIO : OPUS_APPLICATION_VOIP, &error));
  if (!codec_) return error;
  // The new encoder has not been told of any loss, so the steps start again from 0.
  applied_loss_percent_ = 0;

  ::OpusEncoder* codec = codec_.get();
  opus_encoder_ctl(codec, OPUS_SET_INBAND_FEC(inband_fec_ ? 1 : 0));
  opus_encoder_ctl(codec, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  opus_encoder_ctl(codec, OPUS_SET_COMPLEXITY(kComplexity));
  opus_encoder_ctl(codec, kSetForceModeRequest, music ? kModeHybrid : OPUS_AUTO);
  opus_encoder_ctl(codec, OPUS_SET_SIGNAL(OPUS_AUTO));
  opus_encoder_ctl(codec, OPUS_SET_DTX(0));
  opus_encoder_ctl(codec, OPUS_SET_VBR(1));
  return OPUS_OK;
}

int OpusEncoder::Encode(std::span<const int16_t> pcm, std::span<uint8_t> out) {
  if (!codec_ || pcm.empty()) return -1;
  if (out.empty()) return -2;
  const size_t samples = pcm.size() / channels_;
  // In stereo at 48 kHz, 1920 values are 960 per channel, and 960 * 1000 / 48000 gives 20.
  const size_t frame_ms = samples * 1000 / rate_hz_;
  if (frame_ms != 20 && frame_ms != 40 && frame_ms != 60) return -3;

  // Only the value passed on is limited: a stored 5000 is sent as 6000.
  const int bitrate_bps = std::clamp(bitrate_bps_, kMinBitrateBps, kMaxBitrateBps);
  opus_encoder_ctl(codec_.get(), OPUS_SET_BITRATE(bitrate_bps));
  // The step sent last is fed back in, as the edges depend on it.
  applied_loss_percent_ = opus_loss_step(loss_fraction_, applied_loss_percent_);
  opus_encoder_ctl(codec_.get(), OPUS_SET_PACKET_LOSS_PERC(applied_loss_percent_));
  return opus_encode(codec_.get(), pcm.data(), static_cast<int>(samples), out.data(),
                     static_cast<int>(std::min(out.size(), kMaxPacketBytes)));
}

bool OpusEncoder::SetBitrate(int bitrate_bps) {
  // True only for a real change; zero or less is refused and leaves the stored rate alone.
  return bitrate_bps > 0 && std::exchange(bitrate_bps_, bitrate_bps) != bitrate_bps;
}

bool OpusEncoder::SetPacketLossRate(float fraction) {
  // Compares raw fractions, so true does not mean that the step sent to the codec will change.
  return std::exchange(loss_fraction_, fraction) != fraction;
}

}  // namespace plax
