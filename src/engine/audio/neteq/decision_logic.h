// Chooses the operation for each output block. This base keeps what all playout modes share: the
// filtered buffer level, and how much was played that no packet accounts for.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/audio/neteq/buffer_level_filter.h"
#include "engine/audio/neteq/codes.h"
#include "engine/audio/neteq/delay_manager.h"
#include "engine/audio/neteq/format.h"
#include "engine/audio/neteq/packet.h"

namespace plax::neteq {

// The buffers as a decision finds them. Lengths are in samples per channel.
struct Situation {
  Format format;
  int frame_samples;
  Mode previous_mode;
  uint32_t end_timestamp;  // of the decoded audio
  int decoded_samples;     // playable without decoding more
  int packet_count;
  int packet_samples;
  const PacketHeader* next_packet;  // null when there is none
  bool next_is_comfort_noise;
  bool play_dtmf;
};

class PLAX_DecisionLogic {
 public:
  // Null for an unknown mode.
  static std::unique_ptr<PLAX_DecisionLogic> Create(PlayoutMode mode,
                                                    PLAX_DelayManager& delay_manager,
                                                    PLAX_BufferLevelFilter& level_filter);

  PLAX_DecisionLogic(PLAX_DelayManager& delay_manager, PLAX_BufferLevelFilter& level_filter)
      : delay_manager_(delay_manager), level_filter_(level_filter) {}
  virtual ~PLAX_DecisionLogic() = default;

  // Call once per block: it also drives the delay manager's clock.
  Operation GetDecision(const Situation& now);
  // Tells which decision stood.
  void ExpandDecision(Operation operation);
  // The timeline restarts.
  void SoftReset();

  // Time stretching is about to work on this many samples; the next decision sees what is left.
  void begin_time_stretch(int64_t samples) { samples_before_stretch_ = samples; }

  // Concealment or noise played since the last packet.
  uint32_t generated_noise_samples() const { return generated_noise_samples_; }
  void clear_generated_noise() { generated_noise_samples_ = 0; }
  bool in_comfort_noise() const { return cng_state_ != CngState::kOff; }
  void end_comfort_noise() { cng_state_ = CngState::kOff; }

  // 0 until a packet has been measured.
  int packet_length_samples() const { return packet_length_samples_; }
  void set_packet_length_samples(int samples) { packet_length_samples_ = samples; }

 protected:
  virtual Operation GetDecisionSpecialized(const Situation& now) = 0;

  // The operation that continues running comfort noise, or else `otherwise`.
  Operation comfort_noise_or(Operation otherwise) const;
  // How far playout has run past the next packet; negative while that is not yet due.
  int32_t samples_past_next_packet(const Situation& now) const;
  void skip_noise(uint32_t samples) { generated_noise_samples_ += samples; }

  const PLAX_DelayManager& delay_manager() const { return delay_manager_; }
  int level_q8() const { return level_filter_.FilteredCurrentLevel(); }
  bool may_stretch() const { return stretch_hold_off_ == 0; }
  int64_t consecutive_expands() const { return consecutive_expands_; }

 private:
  enum class CngState { kOff, kRfc3389, kCodecInternal };

  static constexpr int kStretchHoldOffBlocks = 6;

  void filter_buffer_level(const Situation& now);

  PLAX_DelayManager& delay_manager_;
  PLAX_BufferLevelFilter& level_filter_;
  CngState cng_state_ = CngState::kOff;
  uint32_t generated_noise_samples_ = 0;
  int packet_length_samples_ = 0;
  std::optional<int64_t> samples_before_stretch_;
  int stretch_hold_off_ = kStretchHoldOffBlocks;
  int64_t consecutive_expands_ = 0;
};

}  // namespace plax::neteq
