// Carries out the decided operation and plays the result. It holds everything that depends on the
// sample rate and channel count, and is made anew when those change.
#pragma once

#include <optional>
#include <vector>

#include "engine/audio/neteq/comfort_noise.h"
#include "engine/audio/neteq/dtmf_buffer.h"
#include "engine/audio/neteq/dtmf_tone_generator.h"
#include "engine/audio/neteq/merge.h"
#include "engine/audio/neteq/normal.h"
#include "engine/audio/neteq/statistics_calculator.h"
#include "engine/audio/neteq/time_stretch.h"

namespace plax::neteq {

// What is to be done for one output block.
struct BlockPlan {
  Operation operation = Operation::Undefined;
  PacketList packets;             // after decoding, at most a silence descriptor is left
  std::optional<DtmfEvent> dtmf;  // the tone that sounds now
};

class Synthesizer {
 public:
  Synthesizer(Format format, BackgroundNoiseMode noise_mode, PLAX_DecoderDatabase& database,
              PLAX_StatisticsCalculator& statistics);
  Synthesizer(const Synthesizer&) = delete;
  Synthesizer& operator=(const Synthesizer&) = delete;

  // Adds audio to the sync buffer. `decoded` is interleaved. An error here still leaves a block.
  Error run(const BlockPlan& plan, SampleView decoded);
  // Plays one block. When there is less, or no room for it, `output` is silenced instead.
  bool read_block(const BlockPlan& plan, Samples output);
  void learn_background_noise(const PLAX_PostDecodeVad& vad);

  PLAX_SyncBuffer& sync_buffer() { return sync_buffer_; }
  const PLAX_SyncBuffer& sync_buffer() const { return sync_buffer_; }
  Mode last_mode() const { return last_mode_; }
  void mark_error() { last_mode_ = Mode::Error; }
  bool concealment_muted() const { return expand_.MuteFactor(0) == 0; }
  size_t samples_for_merge() const { return merge_.RequiredFutureSamples(); }

 private:
  // Each of these turns the decoded audio in `audio_` into what is appended to the sync buffer.
  Error dispatch(const BlockPlan& plan);
  void DoNormal();
  void DoMerge();
  void DoExpand();
  Error DoAccelerate();
  Error DoPreemptiveExpand();
  Error DoRfc3389Cng(const PacketList& descriptors);
  void DoCodecInternalCng();
  void DoDtmf(const DtmfEvent& event);
  void DoAlternativePlc(bool increase_timestamp);
  void repeat_last_block(bool increase_timestamp);

  // Time stretching needs 30 ms: what was not decoded is taken from the end of the sync buffer.
  size_t borrow_history(size_t required);
  void return_history(size_t borrowed);
  void generate_tone(const DtmfEvent& event, size_t length);
  void DtmfOverdub(const DtmfEvent& event, Samples output);

  Format format_;
  PLAX_DecoderDatabase& database_;
  PLAX_StatisticsCalculator& statistics_;
  PLAX_SyncBuffer sync_buffer_;
  PLAX_BackgroundNoise background_noise_;
  PLAX_Expand expand_;
  PLAX_Merge merge_;
  PLAX_Normal normal_;
  PLAX_Accelerate accelerate_;
  PLAX_PreemptiveExpand preemptive_expand_;
  PLAX_ComfortNoise comfort_noise_;
  PLAX_DtmfToneGenerator tone_generator_;
  PLAX_AudioMultiVector audio_;
  std::vector<int> gains_q14_;  // per channel; below 1 while recovering from concealment
  Mode last_mode_ = Mode::Normal;
};

}  // namespace plax::neteq
