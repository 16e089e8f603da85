// Turns captured PCM into audio packets: cuts it into frames, and resamples, encodes and labels
// each.
//
// Settings may come from any thread and apply from the next frame; audio is pushed by one thread at
// a time. The observer and the sink are called without the lock, so they may change settings.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio/audio_types.h"
#include "engine/audio/encode_timer.h"
#include "engine/audio/frame_resampler.h"
#include "media/codec/audio/audio_codec.h"

namespace plax {

// The values are those of the engine's audio parameter. Others leave the format as it is.
enum class AudioQualityMode : int {
  kAdaptive = 0,    // 20 ms frames; congestion control may change their length and rate
  kWideband = 1,    // 60 ms frames at 16 kHz
  kNarrowband = 2,  // 60 ms frames
};

class QALVoipAudioSender {
 public:
  QALVoipAudioSender();
  ~QALVoipAudioSender();

  // Takes a block of any length, and gives `sink`, if there is one, a packet for every frame that
  // is now complete. Returns the level of the last frame encoded, or -1 when the block does not
  // match `info` or completes no frame.
  int PacketSendBuffer(const AudioFrameInfo& info, PcmView pcm, const AudioPacketSink& sink);
  // Only the first observer is kept.
  void SetEncodedFrameCallback(EncodedFrameObserver observer);

  // The application's choices.
  void OnSetAudioQualityMode(AudioQualityMode mode);
  void OnSetAudioCodecType(AudioCodecType type);
  void OnSetAudioEncodeLength(int frame_ms);
  void OnSetAudioBitrateMode(int bitrate_bps);

  // Congestion control's. The first two only apply to mono Opus in the adaptive mode.
  void SetAudioPackLength(int frame_ms);
  void SetAudioSampleRate(int rate_hz);
  // A value below 100 is in kbit/s.
  void SetAudioBitrate(int bitrate);
  void OnPacketLossRateChange(unsigned percent);

 private:
  struct Settings {
    AudioCodecType codec = AudioCodecType::kOpus;
    AudioQualityMode mode = AudioQualityMode::kAdaptive;
    int frame_ms = 60;
    int encode_rate_hz = 48000;
    bool inband_fec = true;
    int bitrate_bps = 0;  // 0: the encoder's own
    float loss_fraction = 0;
  };

  struct InputFormat {
    int rate_hz = 0;  // 0 before the first block
    int channels = 1;

    bool operator==(const InputFormat&) const = default;
  };

  struct Packet {
    Bytes bytes;
    int frame_ms;
    int level;
    bool encoded;
  };

  bool is_adaptive() const;
  void apply_codec_limits();
  bool take_block(const AudioFrameInfo& info, PcmView pcm);
  std::vector<Packet> drain_frames(uint32_t time_tag_ms);
  Packet make_packet(PcmView frame, uint32_t time_tag_ms);
  // Empty on failure; valid until the next call.
  ByteView encode(PcmView frame);

  std::mutex mutex_;
  Settings settings_;
  InputFormat input_;
  Pcm pending_;
  FrameResampler resampler_;
  std::unique_ptr<PLaxAudioEncoderBase> encoder_;
  Bytes encoded_;
  uint32_t last_time_tag_ms_ = 0;
  AudioEncodeTimer encode_timer_;
  std::shared_ptr<const EncodedFrameObserver> observer_;
};

}  // namespace plax
