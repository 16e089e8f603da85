// The FEC, disorder and repair figures of a member's receive report, made from what its
// transmissions counted since the last report. Running counters are turned into the change
// since the last report here; per-period figures come in already taken. Not thread-safe: the
// statistics tick owns it.
#pragma once

#include <array>
#include <cstdint>

#include "engine/recovery/transmission_types.h"
#include "plax/engine_types.hpp"

namespace plax {

// Disorder counts of the audio, the regular video and the key-frame video transmission.
using DisorderCounts = std::array<std::array<uint32_t, 3>, 3>;

// One report period of a member's subscribed video, its regular and key-frame transmissions
// together; all zero (and no smallest k) without a subscribed stream.
struct VideoReceiveSample {
  FecGroupOutcomes groups;         // Running.
  FecGroupSums received;           // Of the period.
  uint32_t largest_shortfall = 0;  // Of the period.
};

class ReceiveFigures {
 public:
  // Fills "vfrr", "vrr", "vfkm", "vnrgm" and the three disorder means of `report`; "vrr" keeps its
  // last value over a period without a usable sample.
  void update(const VideoReceiveSample& video, const DisorderCounts& disorder,
              RxReportInfo& report);

 private:
  FecGroupOutcomes groups_;
  DisorderCounts disorder_{};
};

// The relay-side disorder of all that we receive, as the change since the last report: shared by
// all members, so the first of a tick takes what changed since the last tick.
class LateArrivalDelta {
 public:
  void update(uint32_t distance, uint32_t count, RxReportInfo& report);
  void reset() { distance_ = count_ = 0; }

 private:
  uint32_t distance_ = 0;
  uint32_t count_ = 0;
};

}  // namespace plax
