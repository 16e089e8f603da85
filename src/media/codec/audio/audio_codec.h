// The audio codecs of a call behind one encoder and one decoder interface. PCM is 16-bit, with
// the channels interleaved. No codec object is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.h"

namespace plax {

// The values are those of the audio head; any other value is an unknown codec.
enum class AudioCodecType : int { kG711 = 2, kG722 = 3, kOpus = 4, kIlbc = 5 };

// Where decoded audio came from.
enum class SpeechType : int {
  kNormal = 0,
  kFec = 1,         // rebuilt from the next packet's in-band FEC
  kConcealed = 2,   // made up by the decoder
  kZeroFilled = 3,  // silence put in by the decoder's owner
};

class PLaxAudioEncoderBase {
 public:
  virtual ~PLaxAudioEncoderBase() = default;

  virtual AudioCodecType CodecType() const = 0;
  virtual int SampleRate() const = 0;

  // Cheap when nothing has changed, so it may precede every frame.
  virtual bool Init(int rate_hz, bool inband_fec, int channels) = 0;
  virtual void Release() {}

  // Encodes one frame. Returns the bytes written to `out`, or a negative error.
  virtual int Encode(std::span<const int16_t> pcm, std::span<uint8_t> out) = 0;

  // Both tell whether the value changed; it applies from the next frame on.
  virtual bool SetBitrate(int /*bitrate_bps*/) { return false; }
  virtual bool SetPacketLossRate(float /*fraction*/) { return false; }
};

struct DecodedAudio {
  // Samples written, all channels together. 0: nothing to play; negative: refused.
  int samples = 0;
  SpeechType speech_type = SpeechType::kNormal;
};

class PLaxAudioDecoderBase {
 public:
  virtual ~PLaxAudioDecoderBase() = default;

  virtual AudioCodecType CodecType() const = 0;

  // Cheap when nothing has changed, so it may precede every packet.
  virtual bool Init(int rate_hz, int channels) = 0;
  virtual void Release() = 0;

  // An empty payload stands for a lost packet. A payload that does not fit `out` is refused.
  virtual DecodedAudio Decode(ByteView payload, std::span<int16_t> out) = 0;

  // Makes up one frame. Returns the samples written, 0 when the decoder cannot conceal.
  virtual int DecodePlc(std::span<int16_t> out) = 0;

  // Samples per channel in the payload; -1 when the codec cannot tell.
  virtual int PacketDuration(ByteView /*payload*/) const { return -1; }
};

// Leaves an encoder of that type and rate in `encoder`, keeping the one that is there if it fits,
// and sets it up. False for an unknown type or a format that the codec refuses.
bool CheckAudioEncoderInit(std::unique_ptr<PLaxAudioEncoderBase>& encoder, AudioCodecType type,
                           int rate_hz, bool inband_fec, int channels);

// The same for a decoder, which is replaced only when the type changes.
bool CheckAudioDecoderInit(std::unique_ptr<PLaxAudioDecoderBase>& decoder, AudioCodecType type,
                           int rate_hz, int channels);

}  // namespace plax
