#include "engine/session/key_frame_every_second.h"

#include "base/engine_log.h"
#include "engine/protocol/media_types.h"

namespace plax {

bool KeyFrameEverySecond::due(uint32_t ssrc, int64_t now_ms, bool needed) {
  const auto [entry, is_new] = checked_ms_.try_emplace(ssrc, 0);
  const VideoSimulcastRes layer = ssrc_to_stream_index(ssrc);
  if (is_new && layer != VideoSimulcastRes::kUnknown) {
    std::erase_if(checked_ms_, [&](const auto& other) {
      return other.first != ssrc && ssrc_to_stream_index(other.first) == layer;
    });
  }
  int64_t& checked_ms = entry->second;
  // A clock that went back gives a negative span, which waits as well.
  if (now_ms - checked_ms < kIntervalMs) return false;
  checked_ms = now_ms;
  if (needed) {
    if (!forcing_) ELOG(kInfo, "[VOIP]one key Frame per second");
    forcing_ = true;
    return true;
  }
  if (forcing_) ELOG(kInfo, "[VOIP]not one key Frame per second");
  forcing_ = false;
  return false;
}

}  // namespace plax
