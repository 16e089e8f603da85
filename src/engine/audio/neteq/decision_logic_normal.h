// Adaptive playout: conceals what is missing, and stretches time to keep the level near the target.
#pragma once

#include <optional>

#include "engine/audio/neteq/decision_logic.h"

namespace plax::neteq {

class PLAX_DecisionLogicNormal final : public PLAX_DecisionLogic {
 public:
  using PLAX_DecisionLogic::PLAX_DecisionLogic;

 private:
  // A limit of the buffer level that gives way at once but tightens only every few seconds, so that
  // a wavering target does not make acceleration and expansion undo each other.
  class HeldLimit {
   public:
    enum class Side { kLower, kUpper };

    explicit HeldLimit(Side side) : side_(side) {}
    int follow(int wanted_q8, bool may_tighten, int64_t time_ms);

   private:
    Side side_;
    std::optional<int> held_q8_;
    std::optional<int64_t> tightened_at_ms_;
  };

  Operation GetDecisionSpecialized(const Situation& now) override;
  Operation comfort_noise_packet_available(const Situation& now);
  Operation ExpectedPacketAvailable(const Situation& now);
  Operation FuturePacketAvailable(const Situation& now) const;

  HeldLimit low_limit_{HeldLimit::Side::kLower};
  HeldLimit high_limit_{HeldLimit::Side::kUpper};
  Operation last_with_expected_packet_ = Operation::Normal;
};

}  // namespace plax::neteq
