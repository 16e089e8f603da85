// Wires the jitter buffer's components together: stores packets, keeps the timeline, and for each
// block fetches and decodes what the decided operation needs.
#pragma once

#include "engine/audio/neteq/decision_logic.h"
#include "engine/audio/neteq/neteq.h"
#include "engine/audio/neteq/packet_buffer.h"
#include "engine/audio/neteq/synthesizer.h"
#include "engine/audio/neteq/timestamp_scaler.h"

namespace plax::neteq {

class PLAX_NetEqImpl final : public PLAX_NetEq {
 public:
  PLAX_NetEqImpl(const Config& config, AudioJitterDecoder& decoder);

  bool InsertPacket(const PacketHeader& header, ByteView payload) override;
  bool GetAudio(Samples output, BlockInfo& info) override;
  void Reset(const Config& config) override;
  void FlushBuffers() override;

  bool SetMinimumDelay(int delay_ms) override;
  bool SetMaximumDelay(int delay_ms) override;
  void SetMinimumPacketBuffer(int packets) override;
  bool SetPlayoutMode(PlayoutMode mode) override;
  PlayoutMode playout_mode() const override { return playout_mode_; }
  void EnableVad() override { vad_.Enable(); }
  void DisableVad() override { vad_.Disable(); }

  int TargetDelay() const override;
  int LeastRequiredDelayMs() const override { return delay_manager_.LeastRequiredDelayMs(); }
  int CurrentDelayMs() const override;
  int FilteredCurrentDelayMs() const override;
  int GetBufferLen() const override { return delay_at_decision_ms_; }

  NetworkStats NetworkStatistics() override;
  LifetimeStats LifetimeStatistics() const override { return statistics_.lifetime(); }
  OperationCounts operation_counts() const override { return counts_; }
  BufferStat PacketBufferStatistics() const override;
  int64_t TotalLostSamples() const override { return statistics_.total_lost_samples(); }
  int64_t TotalDiscardedPackets() const override { return statistics_.total_discarded_packets(); }

  std::optional<uint32_t> GetPlayoutTimestamp() const override;
  std::optional<PacketHeader> DecodedPacketInfo() const override { return last_extracted_; }
  uint32_t LastDecodedSequenceNumber() const override { return last_numbered_.packet_id; }
  uint32_t LastDecodedTimeTag() const override { return last_numbered_.time_tag_ms; }
  Error LastError() const override { return last_error_; }
  int LastDecoderError() const override { return last_decoder_error_; }

  // Calls carry a single payload type and no telephone events, so they use neither of these.
  PLAX_DecoderDatabase& decoder_database() { return database_; }
  PLAX_DtmfBuffer& dtmf_buffer() { return dtmf_buffer_; }

 private:
  void SetSampleRateAndChannels(const Config& config);
  bool CreateDecisionLogic(PlayoutMode mode);

  Error InsertPacketInternal(PacketHeader header, ByteView payload);
  void start_stream(const PacketHeader& header);
  void measure_arrival(const PacketHeader& header, bool buffer_grew);

  Error GetAudioInternal(Samples output, BlockInfo& info);
  // None when the timeline has to restart and cannot.
  std::optional<BlockPlan> GetDecision();
  Situation situation(bool play_dtmf) const;
  bool restart_timeline(BlockPlan& plan);
  void fetch_for(BlockPlan& plan);
  void fetch_for_time_stretch(BlockPlan& plan);
  void skip_to_dtmf();
  // Takes consecutive packets until they span `required` samples; returns their span.
  int64_t ExtractPackets(size_t required, BlockPlan& plan);
  Error Decode(BlockPlan& plan);
  void count(Operation operation);
  void advance_playout_timestamp();
  OutputType output_type() const;

  PLAX_SyncBuffer& sync_buffer() { return synthesizer_->sync_buffer(); }
  const PLAX_SyncBuffer& sync_buffer() const { return synthesizer_->sync_buffer(); }
  int to_ms(int64_t samples) const { return static_cast<int>(samples * 1000 / format_.rate_hz); }

  AudioJitterDecoder& decoder_;
  const BackgroundNoiseMode background_noise_mode_;
  PlayoutMode playout_mode_ = PlayoutMode::kAdaptive;
  Format format_;
  int frame_samples_ = 0;

  PLAX_NeteqLogCtrl log_;
  PLAX_StatisticsCalculator statistics_;
  PLAX_DecoderDatabase database_;
  PLAX_TimestampScaler timestamp_scaler_{database_};
  PLAX_PacketBuffer packet_buffer_;
  PLAX_DtmfBuffer dtmf_buffer_{format_.rate_hz};
  PLAX_DelayManager delay_manager_;
  PLAX_BufferLevelFilter level_filter_;
  PLAX_PostDecodeVad vad_;
  std::unique_ptr<PLAX_DecisionLogic> decision_logic_;
  std::unique_ptr<Synthesizer> synthesizer_;
  PLAX_AudioVector frame_;    // one packet's audio
  PLAX_AudioVector decoded_;  // all that was decoded for this block

  std::optional<uint32_t> ssrc_;  // none until a stream starts
  bool restart_pending_ = false;
  // Where decoded audio ended at the last decision that needed more. Older packets come too late to
  // say anything about the delay.
  uint32_t needed_timestamp_ = 0;
  uint32_t playout_timestamp_ = 0;

  std::optional<PacketHeader> last_extracted_;
  PacketHeader last_numbered_;
  int delay_at_decision_ms_ = 0;
  OperationCounts counts_;
  Error last_error_ = Error::kNone;
  int last_decoder_error_ = 0;
};

}  // namespace plax::neteq
