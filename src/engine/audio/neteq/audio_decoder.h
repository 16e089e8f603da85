// A decoder registered under a payload type. Speech goes through the `AudioJitterDecoder` instead;
// these only fill the gaps between packets.
#pragma once

#include "base/bytes.h"
#include "engine/audio/neteq/audio_vector.h"

namespace plax::neteq {

enum class CodecType {
  kRed = 15,
  kDtmf = 16,
  kCng8Khz = 17,
  kCng16Khz = 18,
  kCng32Khz = 19,
  kCng48Khz = 20,  // a 48 kHz RTP clock over noise made at 32 kHz
  kExternal = 21,
};

constexpr bool is_comfort_noise(CodecType type) {
  return type >= CodecType::kCng8Khz && type <= CodecType::kCng48Khz;
}

constexpr bool is_speech(CodecType type) {
  return type != CodecType::kDtmf && !is_comfort_noise(type);
}

class PLAX_AudioDecoder {
 public:
  virtual ~PLAX_AudioDecoder() = default;

  virtual void Init() = 0;
  // Both return the samples written. An empty payload asks for the codec's own comfort noise.
  virtual size_t Decode(ByteView payload, Samples out) = 0;
  virtual size_t DecodePlc(Samples /*out*/) { return 0; }
  virtual bool HasDecodePlc() const { return false; }
  virtual bool PacketHasFec(ByteView /*payload*/) const { return false; }
};

}  // namespace plax::neteq
