/*
 * Picks the operation for adaptive playout by comparing the next packet's timestamp with the end
 * of the decoded audio. A packet that fits exactly may trigger time stretching, depending on the
 * filtered level; one further ahead leads to concealment or a merge. Comfort noise packets take
 * their own path, where surplus delay is dropped.
 */
#include "engine/audio/neteq/decision_logic_normal.h"

#include "base/clock.h"

namespace plax::neteq {
namespace {

constexpr int64_t kTightenIntervalMs = 5000;
// After this many blocks of concealment, or before a gap this long, a packet is simply played.
constexpr int64_t kRestartBlocks = 100;
// How long concealment goes on in the hope of a missing packet, once a later one is there.
constexpr int64_t kMaxWaitBlocks = 10;

Operation fill_gap(const Situation& now) {
  return now.play_dtmf ? Operation::Dtmf : Operation::Expand;
}

}  // namespace

int PLAX_DecisionLogicNormal::HeldLimit::follow(int wanted_q8, bool may_tighten, int64_t time_ms) {
  // A looser limit is taken at once. A tighter one needs permission and more than 5 s since the
  // last tightening; the first may come immediately.
  if (held_q8_ && (side_ == Side::kLower ? wanted_q8 > *held_q8_ : wanted_q8 < *held_q8_)) {
    if (!may_tighten || (tightened_at_ms_ && time_ms - *tightened_at_ms_ <= kTightenIntervalMs))
      return *held_q8_;
    tightened_at_ms_ = time_ms;
  }
  held_q8_ = wanted_q8;
  return wanted_q8;
}

Operation PLAX_DecisionLogicNormal::GetDecisionSpecialized(const Situation& now) {
  if (now.previous_mode == Mode::Error)
    return now.next_packet ? Operation::Undefined : Operation::Expand;
  if (!now.next_packet) return comfort_noise_or(fill_gap(now));
  if (now.next_is_comfort_noise) return comfort_noise_packet_available(now);
  if (consecutive_expands() > kRestartBlocks) return Operation::Normal;
  // The choice is stored because the next call uses it to decide which limit may tighten.
  if (now.next_packet->timestamp == now.end_timestamp)
    return last_with_expected_packet_ = ExpectedPacketAvailable(now);
  if (!is_newer(now.next_packet->timestamp, now.end_timestamp)) return Operation::Expand;
  return FuturePacketAvailable(now);
}

Operation PLAX_DecisionLogicNormal::comfort_noise_packet_available(const Situation& now) {
  int64_t wait_samples = -int64_t{samples_past_next_packet(now)};
  // A pause is the cheapest place to shed delay.
  const int64_t target_samples =
      (int64_t{delay_manager().TargetLevel()} * packet_length_samples()) >> 8;
  // With a target of 320 samples and a wait of 800, the excess of 480 is over 160, so it is
  // counted as played and the wait becomes 320.
  if (const int64_t excess = wait_samples - target_samples; excess > target_samples / 2) {
    skip_noise(static_cast<uint32_t>(excess));
    wait_samples = target_samples;
  }
  return wait_samples > 0 && now.previous_mode == Mode::Cng ? Operation::Rfc3389CngNoPacket
                                                            : Operation::Rfc3389Cng;
}

Operation PLAX_DecisionLogicNormal::ExpectedPacketAvailable(const Situation& now) {
  if (now.previous_mode == Mode::Expand || now.play_dtmf) return Operation::Normal;

  const auto wanted = delay_manager().BufferLimits();
  const int64_t time_ms = now_ms();
  // A limit may not tighten just after the opposite stretch, or one correction could provoke the
  // other.
  const int high_q8 = high_limit_.follow(
      wanted.high_q8, last_with_expected_packet_ != Operation::PreemptiveExpand, time_ms);
  const int low_q8 = low_limit_.follow(
      wanted.low_q8, last_with_expected_packet_ != Operation::Accelerate, time_ms);

  const int level = level_q8() >> 8;
  // With a high limit of 512 (2 packets), more than 8 packets override the hold-off, while more
  // than 3 suffice without it.
  const bool far_too_full = level > (4 * high_q8) >> 8;
  if (far_too_full || (may_stretch() && level > (high_q8 >> 8) + 1)) return Operation::Accelerate;
  if (may_stretch() && level < low_q8 >> 8) return Operation::PreemptiveExpand;
  return Operation::Normal;
}

Operation PLAX_DecisionLogicNormal::FuturePacketAvailable(const Situation& now) const {
  const auto block = static_cast<int64_t>(now.format.block());
  if (now.previous_mode == Mode::Expand) {
    const int64_t gap = now.next_packet->timestamp - now.end_timestamp;
    // With blocks of 80 and a gap of 320, three concealed blocks are still too few, but a fourth
    // covers the gap and the packet is merged. A level above target ends the wait sooner.
    const bool too_early = gap > consecutive_expands() * block && gap < kRestartBlocks * block &&
                           consecutive_expands() < kMaxWaitBlocks &&
                           level_q8() <= delay_manager().TargetLevel();
    return too_early ? fill_gap(now) : Operation::Merge;
  }
  const int buffered = now.decoded_samples + now.packet_count * now.frame_samples;
  // Frames of 40 samples with 200 buffered exceed two blocks of 80, so the gap is merged over
  // without concealing first.
  return now.frame_samples < block && buffered > 2 * block ? Operation::Merge : fill_gap(now);
}

}  // namespace plax::neteq
