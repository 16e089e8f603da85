#include "engine/session/key_frame_intake.h"

#include <utility>

namespace plax {

std::optional<AcceptedKeyFrame> take_key_frame(Member::Frames& frames, bool nack_enabled,
                                               const FrameOpener& open) {
  std::optional<AssembledFrame> frame = frames.key.take_first_complete();
  if (!frame) return std::nullopt;
  std::optional<Bytes> readable = open(*frame);
  if (!readable) return std::nullopt;

  AcceptedKeyFrame accepted{.frame = std::move(*frame), .readable = std::move(*readable)};
  const uint32_t frame_num = accepted.frame.frame_num;
  frames.key_frame_received = true;
  frames.newest_key_frame_num = frame_num;
  std::vector<NackWithdrawal>& withdrawals = accepted.withdrawals;
  if (const auto last_group = frames.regular.drop_below(frame_num)) {
    withdrawals.push_back({MediaKind::kVideo, *last_group});
  }
  withdrawals.push_back({MediaKind::kKeyVideo, accepted.frame.group_last});
  frames.key.drop_below(frame_num);
  if (!nack_enabled) {
    frames.key.clear();
    frames.regular.clear();
    withdrawals.push_back({MediaKind::kVideo, kAllSequences});
    withdrawals.push_back({MediaKind::kKeyVideo, kAllSequences});
  }
  return accepted;
}

}  // namespace plax
