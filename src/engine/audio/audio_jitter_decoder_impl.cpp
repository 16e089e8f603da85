#include "engine/audio/audio_jitter_decoder_impl.h"

#include <algorithm>

#include "base/engine_log.h"

namespace plax {
namespace {

using Frame = AudioJitterDecoder::Frame;
using Origin = AudioJitterDecoder::Origin;

constexpr size_t kMinPayloadBytes = 2;

Frame to_frame(DecodedAudio decoded) {
  if (decoded.samples <= 0) return {0, Origin::kZeroFilled};
  const auto samples = static_cast<size_t>(decoded.samples);
  if (decoded.speech_type == SpeechType::kFec) return {samples, Origin::kFec};
  if (decoded.speech_type == SpeechType::kConcealed) return {samples, Origin::kConcealed};
  return {samples, Origin::kDecoded};
}

size_t samples_per_channel(const QALVideoChatAudioHead& head) {
  return audio_frame_ms_by_code(head.frameSizeCode) * AacSampleRateFromIndex(head.sampleRate) /
         1000;
}

}  // namespace

AudioJitterDecoderImpl::AudioJitterDecoderImpl() {
  ELOG_SINK(kInfo, "neteq_performance_optimize open!");
}

Frame AudioJitterDecoderImpl::Decode(ByteView packet, std::span<int16_t> out) {
  PPN::Unpack reader(packet);
  QALVideoChatAudioHead head;
  if (head.unmarshal(reader) != 0) return conceal(out);

  Frame frame = decode_payload(head, packet.subspan(head.size()), out);
  if (frame.samples == 0) {
    frame.samples = std::min(samples_per_channel(head), out.size() / head.channels) * head.channels;
    std::fill_n(out.begin(), frame.samples, 0);
  }
  last_samples_ = frame.samples;
  return frame;
}

Frame AudioJitterDecoderImpl::decode_payload(const QALVideoChatAudioHead& head, ByteView payload,
                                             std::span<int16_t> out) {
  // The sender meant this silence.
  if (head.frameType != QALVideoChatAudioHead::kAudioFrame) return {0, Origin::kDecoded};
  if (payload.size() < kMinPayloadBytes ||
      !CheckAudioDecoderInit(decoder_, static_cast<AudioCodecType>(head.codecType),
                             static_cast<int>(AacSampleRateFromIndex(head.sampleRate)),
                             head.channels))
    return {0, Origin::kZeroFilled};
  return to_frame(decoder_->Decode(payload, out));
}

Frame AudioJitterDecoderImpl::conceal(std::span<int16_t> out) {
  const Frame frame = decoder_ ? to_frame(decoder_->Decode({}, out)) : Frame{};
  return frame.samples > 0 ? frame : Frame{ZeroFill(out), Origin::kZeroFilled};
}

size_t AudioJitterDecoderImpl::ZeroFill(std::span<int16_t> out) {
  if (last_samples_ > out.size()) return 0;
  std::fill_n(out.begin(), last_samples_, 0);
  return last_samples_;
}

int AudioJitterDecoderImpl::PacketDuration(ByteView packet) {
  PPN::Unpack reader(packet);
  QALVideoChatAudioHead head;
  if (head.unmarshal(reader) != 0) return 0;
  if (decoder_ && head.frameType == QALVideoChatAudioHead::kAudioFrame &&
      decoder_->CodecType() == static_cast<AudioCodecType>(head.codecType)) {
    if (const int samples = decoder_->PacketDuration(packet.subspan(head.size())); samples > 0)
      return samples;
  }
  return static_cast<int>(samples_per_channel(head));
}

}  // namespace plax
