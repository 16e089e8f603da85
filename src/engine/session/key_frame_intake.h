// How a whole key frame of a member is accepted: only once it can be read does it sweep away the
// older frames under assembly and what their transmissions still ask for. A key frame that fails
// to decrypt must leave them, since the frames and repairs it would replace are still needed.
// Not thread-safe: the check-packet worker owns the frames.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "engine/protocol/media_types.h"
#include "engine/session/member.h"

namespace plax {

// The NACK entries of one kind, up to and including a sequence number, that are no longer wanted.
struct NackWithdrawal {
  MediaKind kind = MediaKind::kVideo;
  uint32_t up_to = 0;

  bool operator==(const NackWithdrawal&) const = default;
};

inline constexpr uint32_t kAllSequences = 0xFFFF'FFFF;

struct AcceptedKeyFrame {
  AssembledFrame frame;
  Bytes readable;  // What `open` made of it.
  std::vector<NackWithdrawal> withdrawals;
};

// Readable bytes of a whole frame, which it may take from the frame; nothing when it cannot be
// decrypted.
using FrameOpener = std::function<std::optional<Bytes>(AssembledFrame&)>;

// Takes the lowest whole key frame, if any, and opens it. An accepted one becomes the newest key
// frame; regular frames numbered below it, and key frames before it, leave, and so does every
// frame of both kinds when `nack_enabled` is clear, since nothing will repair them then.
// Nothing when there is no whole key frame or it does not open.
std::optional<AcceptedKeyFrame> take_key_frame(Member::Frames& frames, bool nack_enabled,
                                               const FrameOpener& open);

}  // namespace plax
