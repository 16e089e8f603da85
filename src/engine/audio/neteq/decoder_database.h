// What each RTP payload type stands for, and which decoders are in use.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "engine/audio/neteq/audio_decoder_cng.h"
#include "engine/audio/neteq/packet.h"

namespace plax::neteq {

class PLAX_DecoderDatabase {
 public:
  enum class Result {
    kOk,
    kInvalidPayloadType,
    kCodecNotSupported,
    kInvalidSampleRate,
    kAlreadyRegistered,
    kNotRegistered,
  };

  struct DecoderInfo {
    CodecType codec_type;
    PLAX_AudioDecoder* external = nullptr;
    std::unique_ptr<PLAX_AudioDecoderCng> comfort_noise;  // made on first use
  };

  Result RegisterPayload(uint8_t payload_type, CodecType codec_type);
  // `decoder` stays the caller's and must outlive its registration.
  Result InsertExternal(uint8_t payload_type, CodecType codec_type, int rate_hz,
                        PLAX_AudioDecoder& decoder);
  Result Remove(uint8_t payload_type);

  // Null when not registered.
  const DecoderInfo* GetDecoderInfo(uint8_t payload_type) const;
  // The lowest one registered for the codec.
  std::optional<uint8_t> GetRtpPayloadType(CodecType codec_type) const;
  bool IsComfortNoise(uint8_t payload_type) const;
  // Null for a payload type that has no decoder and cannot get one.
  PLAX_AudioDecoder* GetDecoder(uint8_t payload_type);

  // A built-in decoder that stops being the active one loses its state.
  Result SetActiveDecoder(uint8_t payload_type) { return activate(active_, payload_type); }
  Result SetActiveCngDecoder(uint8_t payload_type) { return activate(active_cng_, payload_type); }
  PLAX_AudioDecoder* GetActiveDecoder();
  PLAX_AudioDecoderCng* GetActiveCngDecoder();

 private:
  Result activate(std::optional<uint8_t>& active, uint8_t payload_type);

  std::map<uint8_t, DecoderInfo> decoders_;
  std::optional<uint8_t> active_;
  std::optional<uint8_t> active_cng_;
};

}  // namespace plax::neteq
