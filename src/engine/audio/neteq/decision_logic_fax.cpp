/*
 * Plays a packet once it is due and otherwise continues comfort noise or fills the gap, by
 * repetition or by the alternative concealment.
 */
#include "engine/audio/neteq/decision_logic_fax.h"

namespace plax::neteq {

Operation PLAX_DecisionLogicFax::GetDecisionSpecialized(const Situation& now) {
  if (!now.next_packet)
    return comfort_noise_or(repeat_audio_ ? Operation::AudioRepetition : Operation::AlternativePlc);

  // Filler counts as played time, so after 160 samples of it a packet 160 ahead is due.
  const bool due = samples_past_next_packet(now) >= 0;
  if (now.next_is_comfort_noise) return due ? Operation::Rfc3389Cng : Operation::Rfc3389CngNoPacket;
  if (due || now.next_packet->timestamp == now.end_timestamp) return Operation::Normal;
  return comfort_noise_or(repeat_audio_ ? Operation::AudioRepetitionIncreaseTimestamp
                                        : Operation::AlternativePlcIncreaseTimestamp);
}

}  // namespace plax::neteq
