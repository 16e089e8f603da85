/*
 * Does the bookkeeping around each decision, then leaves the choice to the playout mode's
 * subclass. What the previous block turned out to be updates the noise count, the comfort noise
 * state and the filtered level, in that order, before the subclass reads them.
 */
#include "engine/audio/neteq/decision_logic.h"

#include <algorithm>

#include "engine/audio/neteq/decision_logic_fax.h"
#include "engine/audio/neteq/decision_logic_normal.h"

namespace plax::neteq {
namespace {

constexpr int kBlockMs = 10;

}  // namespace

std::unique_ptr<PLAX_DecisionLogic> PLAX_DecisionLogic::Create(
    PlayoutMode mode, PLAX_DelayManager& delay_manager, PLAX_BufferLevelFilter& level_filter) {
  switch (mode) {
    case PlayoutMode::kAdaptive:
    case PlayoutMode::kStreaming:
      return std::make_unique<PLAX_DecisionLogicNormal>(delay_manager, level_filter);
    case PlayoutMode::kFax:
    case PlayoutMode::kRepetition:
      return std::make_unique<PLAX_DecisionLogicFax>(delay_manager, level_filter,
                                                     mode == PlayoutMode::kRepetition);
  }
  return nullptr;
}

Operation PLAX_DecisionLogic::GetDecision(const Situation& now) {
  if (is_comfort_noise(now.previous_mode) || now.previous_mode == Mode::Expand)
    generated_noise_samples_ += now.format.block();
  // Other modes do not clear this state; it lasts until end_comfort_noise() is called.
  if (now.previous_mode == Mode::Cng) cng_state_ = CngState::kRfc3389;
  if (now.previous_mode == Mode::CodecInternalCng) cng_state_ = CngState::kCodecInternal;

  delay_manager_.UpdateCounters(kBlockMs);
  // A sender in a pause sends next to nothing, and the empty buffer means nothing.
  if (!is_comfort_noise(now.previous_mode)) filter_buffer_level(now);
  // The count describes one stretch, so it goes once the filter has had its chance to use it.
  samples_before_stretch_.reset();
  // A hold-off of 6 set just above is already 5 for this decision, so may_stretch() holds again
  // five blocks later at the earliest.
  stretch_hold_off_ = std::max(stretch_hold_off_ - 1, 0);
  return GetDecisionSpecialized(now);
}

void PLAX_DecisionLogic::filter_buffer_level(const Situation& now) {
  int64_t removed_samples = 0;
  if (samples_before_stretch_ && is_stretched(now.previous_mode)) {
    // What is missing beyond the block just played was removed. From 240 samples with 80 left and
    // a block of 80, that is 80; with 240 left it is -80, so 80 were put in.
    removed_samples =
        *samples_before_stretch_ - now.decoded_samples - static_cast<int>(now.format.block());
    stretch_hold_off_ = kStretchHoldOffBlocks;
  }
  const int samples = now.decoded_samples + now.packet_samples;
  level_filter_.SetTargetBufferLevel(delay_manager_.BaseTargetLevel());
  // Whole packets only: 400 samples at 160 per packet count as 2. Before a packet length is known,
  // the count is 0.
  level_filter_.Update(packet_length_samples_ > 0 ? samples / packet_length_samples_ : 0,
                       removed_samples, packet_length_samples_);
}

void PLAX_DecisionLogic::ExpandDecision(Operation operation) {
  consecutive_expands_ = operation == Operation::Expand ? consecutive_expands_ + 1 : 0;
}

void PLAX_DecisionLogic::SoftReset() {
  packet_length_samples_ = 0;
  samples_before_stretch_.reset();
  stretch_hold_off_ = kStretchHoldOffBlocks;
}

Operation PLAX_DecisionLogic::comfort_noise_or(Operation otherwise) const {
  if (cng_state_ == CngState::kRfc3389) return Operation::Rfc3389CngNoPacket;
  if (cng_state_ == CngState::kCodecInternal) return Operation::CodecInternalCng;
  return otherwise;
}

int32_t PLAX_DecisionLogic::samples_past_next_packet(const Situation& now) const {
  // Unsigned arithmetic read as signed survives timestamp wrap. With no noise, an end of
  // 4294967216 and a packet at 80 give -160. The next packet must not be null.
  return static_cast<int32_t>(generated_noise_samples_ + now.end_timestamp -
                              now.next_packet->timestamp);
}

}  // namespace plax::neteq
