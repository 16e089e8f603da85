// Which of this client's streams the other members subscribe to.
#pragma once

#include <cstdint>
#include <map>

#include "engine/signalling/list_changes.h"
#include "engine/signalling/list_log.h"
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

  // `logged`: the entry's lines are written.
  void add(const PlaxSubStream& subscription, Limits& limits, bool logged);
  void remove(uint32_t ssrc, bool logged);
  void update(const PlaxSubStream& subscription, Limits& limits, bool logged) const;
  void report_streams();

  SubscribeReports& reports_;
  std::map<uint32_t, StreamEntry> streams_;  // By ssrc.
  // The lines of each entry, which a member's lists may bring by the hundred many times a second.
  ListLog added_log_;
  ListLog removed_log_;
  ListLog updated_log_;
};

}  // namespace plax
