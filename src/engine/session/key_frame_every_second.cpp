#include "engine/session/key_frame_every_second.h"

#include "base/engine_log.h"

namespace plax {

bool KeyFrameEverySecond::due(uint32_t ssrc, int64_t now_ms, bool needed) {
  int64_t& checked_ms = checked_ms_[ssrc];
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
