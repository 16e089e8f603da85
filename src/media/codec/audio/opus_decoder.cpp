/*
 * Holds each packet for one call before decoding it. With A held, receiving B returns A, and a
 * loss then returns B and leaves nothing held. The next packet, D, therefore fills the gap from
 * its FEC data or, without any, by concealment, and is itself returned one call later. All output
 * goes through Produce, which updates the state that concealment relies on.
 */
#include "media/codec/audio/opus_decoder.h"

#include <opus.h>

#include <algorithm>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr size_t kMaxFrameSamples = 5760;  // 120 ms at 48 kHz
// Enough for 120 ms of 2.5 ms frames, the most that opus_packet_parse can report.
constexpr size_t kMaxFramesPerPacket = 48;
constexpr uint8_t kCeltOnlyBit = 0x80;

// The speech layer opens, per channel, with one voice flag for each 20 ms and then the flag that
// announces redundant data (RFC 6716, 4.2.3).
bool carries_fec(ByteView packet, int rate_hz) {
  // A packet with this bit set has no speech layer and so no FEC.
  if (packet.empty() || (packet[0] & kCeltOnlyBit)) return false;
  const int frame_ms = opus_packet_get_samples_per_frame(packet.data(), rate_hz) * 1000 / rate_hz;
  // A 10 ms frame has one flag as well, though 10 / 20 is 0.
  const int voice_flags = std::max(frame_ms / 20, 1);

  const uint8_t* frames[kMaxFramesPerPacket];
  int16_t sizes[kMaxFramesPerPacket];
  const int count = opus_packet_parse(packet.data(), static_cast<int>(packet.size()), nullptr,
                                      frames, sizes, nullptr);
  // A first frame of at most one byte carries no speech data to look into.
  if (count < 1 || sizes[0] <= 1) return false;

  for (int channel = 0; channel < opus_packet_get_nb_channels(packet.data()); ++channel) {
    // For 20 ms frames the shift is 1 for the first channel (0x40) and 3 for the second (0x10). At
    // 60 ms in stereo it reaches 7, still within the byte.
    if (frames[0][0] & (0x80 >> ((channel + 1) * (voice_flags + 1) - 1))) return true;
  }
  return false;
}

}  // namespace

void OpusDecoder::Free::operator()(::OpusDecoder* codec) const {
  opus_decoder_destroy(codec);
}

bool OpusDecoder::Init(int rate_hz, int channels) {
  if (channels != 1 && channels != 2) {
    ELOG(kError, "[QAL]OpusDecoder channel_num error: %d", channels);
    return false;
  }
  // An unchanged set-up keeps the held packet and the codec's state.
  if (codec_ && rate_hz == rate_hz_ && channels == channels_) return true;
  Release();
  int error = OPUS_OK;
  codec_.reset(opus_decoder_create(rate_hz, channels, &error));
  if (!codec_) {
    ELOG(kError, "[QAL]opus dec error creating codec decoder: %s", opus_strerror(error));
    return false;
  }
  rate_hz_ = rate_hz;
  channels_ = channels;
  return true;
}

void OpusDecoder::Release() {
  codec_.reset();
  held_packet_.clear();
  last_frame_samples_ = 0;
  may_conceal_ = false;
}

DecodedAudio OpusDecoder::Decode(ByteView payload, std::span<int16_t> out) {
  if (!codec_) return {.samples = -1};
  DecodedAudio decoded;
  if (!held_packet_.empty()) {
    const size_t room = std::min(out.size() / channels_, kMaxFrameSamples);
    decoded = Produce(held_packet_, static_cast<int>(room), SpeechType::kNormal, out);
  } else if (carries_fec(payload, rate_hz_)) {
    // FEC restores a single frame, so the length asked for is that of one frame, not of the whole
    // packet.
    decoded = Produce(payload, opus_packet_get_samples_per_frame(payload.data(), rate_hz_),
                      SpeechType::kFec, out);
  } else if (may_conceal_) {
    decoded = {DecodePlc(out), SpeechType::kConcealed};
  }
  // A loss stores an empty packet, which is how the next call knows of the gap.
  held_packet_.assign(payload.begin(), payload.end());
  return decoded;
}

int OpusDecoder::DecodePlc(std::span<int16_t> out) {
  // Also covers a missing codec, since Release sets this to 0.
  if (last_frame_samples_ == 0) return 0;
  return Produce({}, last_frame_samples_, SpeechType::kConcealed, out).samples;
}

DecodedAudio OpusDecoder::Produce(ByteView packet, int frame_samples, SpeechType type,
                                  std::span<int16_t> out) {
  // opus_decode cannot see the size of `out`, so the room for all channels is checked first.
  const int samples =
      static_cast<size_t>(frame_samples) * channels_ > out.size()
          ? OPUS_BUFFER_TOO_SMALL
          : opus_decode(codec_.get(), packet.data(), static_cast<int>(packet.size()), out.data(),
                        frame_samples, type == SpeechType::kFec);
  if (samples < 0) {
    ELOG(kError, "[QAL]opus decode error: %s", opus_strerror(samples));
    return {};
  }
  last_frame_samples_ = samples;
  // Concealment clears this, so further losses in a row give nothing until a real or FEC frame is
  // decoded.
  may_conceal_ = type != SpeechType::kConcealed;
  // libopus counts per channel, the caller gets the total: 960 in stereo becomes 1920.
  return {samples * channels_, type};
}

int OpusDecoder::PacketDuration(ByteView payload) const {
  if (!codec_) return 0;
  if (payload.empty()) return last_frame_samples_;
  const int samples =
      opus_packet_get_nb_samples(payload.data(), static_cast<int>(payload.size()), rate_hz_);
  // At 48 kHz the limit is 480 samples; libopus's negative error codes fall below it too.
  return samples >= rate_hz_ / 100 ? samples : 0;
}

}  // namespace plax
