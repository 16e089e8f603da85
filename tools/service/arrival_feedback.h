// Tells a sender when its packets arrived, which is what its rate control runs on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "engine/protocol/media_messages.h"

namespace plax::service {

class ArrivalFeedback {
 public:
  // A number that has been reported as lost already is ignored.
  void record(uint16_t transport_seq, int64_t arrival_us);

  // Covers everything since the last report; nothing when no packet has arrived since.
  std::optional<TransportWideDeltaFB> take_report();

 private:
  std::optional<uint16_t> base_seq_;    // The first number of the next report.
  std::map<int, int64_t> arrivals_us_;  // By distance from base_seq_.
  uint8_t report_count_ = 0;
};

}  // namespace plax::service
