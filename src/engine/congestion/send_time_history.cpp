/*
 * Records sent packets in send order and settles their fate from the receiver's reports. A report
 * first marks held packets received or missing; its last arrival then turns missing ones into
 * losses, and CountBytes sums sizes by the fate reached so far. The map points straight into the
 * deque, which works because entries are added only at the back and removed only at the front, so
 * the others stay where they are.
 */
#include "engine/congestion/send_time_history.h"

#include <algorithm>
#include <span>

namespace plax {
namespace {

constexpr int kReorderDistance = 5;

}  // namespace

void SendTimeHistory::AddAndRemoveOld(uint16_t sequence, const PacketFeedback& packet) {
  const int64_t oldest_kept_ms = packet.send_time_ms - age_limit_ms_;
  while (!entries_.empty() && entries_.front().packet.send_time_ms < oldest_kept_ms) {
    const Entry& oldest = entries_.front();
    // Once the 16-bit numbers have wrapped, the map may already point to a newer packet of the
    // same number, which must stay findable.
    if (find(oldest.sequence) == &oldest) by_sequence_.erase(oldest.sequence);
    entries_.pop_front();
  }
  by_sequence_[sequence] = &entries_.emplace_back(Entry{packet, sequence});
}

size_t SendTimeHistory::reach(uint16_t base_sequence) const {
  if (entries_.empty()) return 0;
  // Unsigned 16-bit differences survive a wrap: from 65530 to 4 the span is 10, and a base of
  // 65532 gives 8, so nine statuses count.
  const auto span = static_cast<uint16_t>(entries_.back().sequence - entries_.front().sequence);
  const auto to_newest = static_cast<uint16_t>(entries_.back().sequence - base_sequence);
  if (to_newest > size_t{span} + kMaxStatusesBeforeHeld) return 0;  // ahead, or far behind
  return size_t{to_newest} + 1;
}

std::vector<PacketFeedback> SendTimeHistory::GetPacketFeedbackVector(
    const PLAX_delayFeedback& report, int64_t base_time_us) {
  std::vector<PacketFeedback> acknowledged;
  int64_t arrival_us = base_time_us;
  uint16_t next_sequence = report.base_sequence();
  const auto statuses =
      std::span(report.statuses())
          .first(std::min(report.statuses().size(), reach(report.base_sequence())));
  std::optional<uint16_t> last_received;
  for (const PLAX_delayFeedback::Status& status : statuses) {
    const uint16_t sequence = next_sequence++;
    Entry* entry = find(sequence);
    // A missing packet that is still held is counted only once it is declared lost.
    if (status || !entry) ++loss_counts_.reported;
    if (status) {
      // Each delta builds on the previous arrival, so those of packets no longer held must be
      // added too.
      arrival_us += *status * PLAX_delayFeedback::kTickUs;
      if (entry) {
        entry->fate = Fate::kReceived;
        entry->packet.arrival_time_ms = arrival_us / 1000;
        acknowledged.push_back(entry->packet);
      }
      last_received = sequence;
    } else if (entry && entry->fate == Fate::kUnreported) {
      // A report that reaches back to a late packet lists those behind it as missing again; they
      // keep the fate they have.
      entry->fate = Fate::kMissing;
      missing_.push_back(sequence);
    }
  }
  // Statuses rise through the report, so its last arrival decides as much as all of them would.
  if (last_received) declare_losses_before(*last_received);
  return acknowledged;
}

void SendTimeHistory::CountBytes(int64_t after, int64_t last, ByteCounts& counts) const {
  auto entry = std::ranges::upper_bound(entries_, after, {},
                                        [](const Entry& e) { return e.packet.long_sequence; });
  for (; entry != entries_.end() && entry->packet.long_sequence <= last; ++entry) {
    int64_t& sum = entry->fate == Fate::kReceived ? counts.received
                   : entry->fate == Fate::kLost   ? counts.lost
                                                  : counts.pending;
    sum += entry->packet.payload_size;
  }
}

SendTimeHistory::Entry* SendTimeHistory::find(uint16_t sequence) {
  const auto found = by_sequence_.find(sequence);
  return found == by_sequence_.end() ? nullptr : found->second;
}

void SendTimeHistory::declare_losses_before(uint16_t received_sequence) {
  std::erase_if(missing_, [&](uint16_t sequence) {
    Entry* entry = find(sequence);
    if (!entry || entry->fate != Fate::kMissing) return true;
    // The signed difference handles a wrap: with 2 received, a missing 65533 is 5 behind and lost,
    // while 65534 is 4 behind and waits.
    if (static_cast<int16_t>(received_sequence - sequence) < kReorderDistance) return false;
    entry->fate = Fate::kLost;
    ++loss_counts_.lost;
    ++loss_counts_.reported;
    return true;
  });
}

}  // namespace plax
