// Playout that never alters time: packets are played as they fall due, and gaps are only filled.
#pragma once

#include "engine/audio/neteq/decision_logic.h"

namespace plax::neteq {

class PLAX_DecisionLogicFax final : public PLAX_DecisionLogic {
 public:
  PLAX_DecisionLogicFax(PLAX_DelayManager& delay_manager, PLAX_BufferLevelFilter& level_filter,
                        bool repeat_audio)
      : PLAX_DecisionLogic(delay_manager, level_filter), repeat_audio_(repeat_audio) {}

 private:
  Operation GetDecisionSpecialized(const Situation& now) override;

  bool repeat_audio_;
};

}  // namespace plax::neteq
