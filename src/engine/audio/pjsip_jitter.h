// The simpler of the two jitter buffers: whole frames in order, with gaps left to the decoder's own
// concealment.
#pragma once

#include <string>

#include "engine/audio/audio_jitter_decoder_impl.h"
#include "engine/audio/frame_jitter_buffer.h"
#include "engine/audio/jitter_base.h"

namespace plax {

class PjsipJitter final : public JitterBase {
 public:
  static constexpr size_t kMaxPacketBytes = 1400;

  explicit PjsipJitter(const JitterConfig& config, int min_prefetch_frames = 1);
  ~PjsipJitter() override;

  bool PutPacket(const IncomingAudio& audio, int frame_ms, uint32_t time_tag_ms) override;
  // One frame; silence until the first has been decoded.
  bool GetAudio(bool mute, Pcm& out) override;
  AudioRecvStatInfo::Expand GetStats() override;
  // This buffer counts frames where the record's names speak of ms and rates.
  AudioRecvStatInfo::Network GetReceiveStats() override;

 private:
  using Pull = FrameJitterBuffer::Pull;

  struct Counts {
    long long puts = 0;
    long long gets = 0;
    long long muted = 0;
    // By what the decoder gave.
    long long normal = 0;
    long long fec = 0;
    long long plc = 0;
    long long cng = 0;
    long long blank = 0;
    // By why there was no frame.
    long long missing = 0;
    long long buffering = 0;
    long long empty = 0;
  };

  void count_pull(Pull pull);
  void count_output(AudioJitterDecoder::Frame frame);
  void log_summary() const;

  JitterConfig config_;
  int min_prefetch_frames_;
  std::string log_prefix_;
  AudioJitterDecoderImpl decoder_;
  FrameJitterBuffer buffer_;
  Pcm frame_ = Pcm(AudioJitterDecoder::kMaxFrameSamples);

  Pull last_pull_ = Pull::kNormal;
  Counts counts_;
  std::optional<Counts> reported_counts_;
  bool expand_reported_ = false;
  SeriesSummary waiting_ms_;
};

}  // namespace plax
