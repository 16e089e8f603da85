// Members older than version 34 and the bypass live cannot ask for key frames, so while a meeting
// has them each stream we send forces one a second. Not thread-safe: the video send worker owns
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace plax {

class KeyFrameEverySecond {
 public:
  static constexpr int64_t kIntervalMs = 1000;
  // Members below this version need the forced key frames.
  static constexpr uint16_t kFirstVersionAskingForKeyFrames = 34;

  // For each frame of `ssrc` that somebody wants: whether to force a key frame now. The first
  // check of a stream may force one at once; a clock that went back waits for a full interval.
  // A layer sends one stream at a time, so a stream's first check lets go of the one that it
  // replaces, as when a relogin numbers the streams afresh.
  bool due(uint32_t ssrc, int64_t now_ms, bool needed);
  size_t streams_on_record() const { return checked_ms_.size(); }

 private:
  std::map<uint32_t, int64_t> checked_ms_;
  bool forcing_ = false;
};

}  // namespace plax
