// Which of this client's streams the other members subscribe to.
#pragma once

#include <cstdint>
#include <map>

#include "engine/signalling/list_changes.h"
#include "engine/signalling/stream_entry.h"
#include "engine/signalling/subscribe_callbacks.h"

namespace plax {

// Guarded by the lock of SubscribeModule.
class RemoteSubscriptions {
 public:
  explicit RemoteSubscriptions(SubscribeReports& reports) : reports_(reports) {}

  void apply(const SubscribeChanges& changes);
  bool contains(uint32_t ssrc) const { return streams_.contains(ssrc); }

 private:
  using Limits = std::map<uint32_t, uint16_t>;

  void add(const PlaxSubStream& subscription, Limits& limits);
  void remove(uint32_t ssrc);
  void update(const PlaxSubStream& subscription, Limits& limits) const;
  void report_streams();

  SubscribeReports& reports_;
  std::map<uint32_t, StreamEntry> streams_;  // By ssrc.
};

}  // namespace plax
