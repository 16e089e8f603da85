// The adaptive jitter buffer as a call uses it: restarted when the sender pauses or changes its
// frame length, and held deep enough for lost packets to be repaired.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "engine/audio/audio_jitter_decoder_impl.h"
#include "engine/audio/jitter_base.h"
#include "engine/audio/minimum_delay.h"
#include "engine/audio/neteq/neteq.h"
#include "engine/audio/series_summary.h"

namespace plax {

class WebrtcJitterRaw final : public JitterBase {
 public:
  explicit WebrtcJitterRaw(const JitterConfig& config);
  ~WebrtcJitterRaw() override;

  bool PutPacket(const IncomingAudio& audio, int frame_ms, uint32_t time_tag_ms) override;
  // Always 10 ms.
  bool GetAudio(bool mute, Pcm& out) override;
  AudioRecvStatInfo::Expand GetStats() override;
  AudioRecvStatInfo::Network GetReceiveStats() override;

  void SetExtraDelay(uint64_t delay_ms) override { minimum_delay_.set_extra_delay(delay_ms); }
  bool SetMinimumDelay(int delay_ms) override { return neteq_->SetMinimumDelay(delay_ms); }
  uint64_t GetLastDecodedSequence() const override { return neteq_->LastDecodedSequenceNumber(); }
  uint64_t GetLastDecodedTimeTag() const override { return neteq_->LastDecodedTimeTag(); }
  bool IsOutputMuted() const override { return muted_; }

 private:
  // What is kept only to be logged.
  struct Diagnostics {
    void count_packet(const IncomingAudio& audio);
    void count_pull(int level_ms);

    std::optional<uint32_t> last_packet_id;
    // Packet ids ahead by 10 or more, 5 to 9, 2 to 4, 1; behind by 1 to 5, by more.
    std::array<int, 6> id_steps{};
    int inserts = 0;
    SeriesSummary level_ms;
    SeriesSummary recent_level_ms;
  };

  struct Interval {
    int64_t start_ms;
    uint32_t puts = 0;
    SeriesSummary delay_ms{};
  };

  bool time_tag_jumped(const IncomingAudio& audio, uint32_t time_tag_ms);
  void change_frame_length(int frame_ms);
  void restart();
  void log_summary();

  AudioJitterDecoderImpl decoder_;
  neteq::PLAX_NetEq::Config config_;
  std::unique_ptr<neteq::PLAX_NetEq> neteq_;
  MinimumDelay minimum_delay_;
  uint32_t newest_time_tag_ms_ = 0;
  bool muted_ = false;
  Interval interval_;
  Diagnostics diagnostics_;
};

}  // namespace plax
