// Another member's stream, or another member's subscription to an own stream.
#pragma once

#include <cstdint>
#include <string>

#include "engine/signalling/signalling_messages.h"

namespace plax {

struct StreamEntry {
  static StreamEntry of_publication(uint64_t uid, const PlaxStreamInfo& stream, uint8_t sub_id);
  static StreamEntry of_subscription(const PlaxSubStream& subscription);

  uint64_t uid = 0;
  uint32_t ssrc = 0;
  std::string stream_name{};
  uint8_t sub_type = 0;
  uint8_t sub_id = 0;
  uint8_t source_id = 0;
  StreamLimits limits{};
};

// Writes the entry to the engine log.
void PrintStream(const char* prefix, const StreamEntry& entry);

// The log shows uids as signed numbers.
constexpr long long logged_uid(uint64_t uid) {
  return static_cast<long long>(uid);
}

}  // namespace plax
