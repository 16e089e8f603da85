// Decodes audio packets with whichever codec their head names. What cannot be decoded becomes
// silence of the frame's length, so the timeline keeps its pace. Not thread-safe.
#pragma once

#include <memory>

#include "engine/audio/neteq/audio_jitter_decoder.h"
#include "engine/protocol/audio_head.h"
#include "media/codec/audio/audio_codec.h"

namespace plax {

class AudioJitterDecoderImpl final : public AudioJitterDecoder {
 public:
  AudioJitterDecoderImpl();

  Frame Decode(ByteView packet, std::span<int16_t> out) override;
  size_t ZeroFill(std::span<int16_t> out) override;
  int PacketDuration(ByteView packet) override;

 private:
  Frame conceal(std::span<int16_t> out);
  Frame decode_payload(const QALVideoChatAudioHead& head, ByteView payload, std::span<int16_t> out);

  std::unique_ptr<PLaxAudioDecoderBase> decoder_;
  size_t last_samples_ = 0;
};

}  // namespace plax
