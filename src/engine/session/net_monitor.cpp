/*
 * Receive paths record sequence numbers and running lost counts per member, and two kinds of
 * reader consume them. The loss rates take what each window gained since the previous call and
 * blend it into a smoothed value, while the stat maps turn the period losses into records and
 * clear them. Both therefore change state when read, and a second reader would shorten the period
 * that the first one sees. Activity is kept beside the windows to tell who sends audio and video.
 */
#include "engine/session/net_monitor.h"

#include <algorithm>
#include <cmath>

namespace plax {
namespace {

// 1/256 of what was expected since the last computation.
uint32_t loss_q8(uint32_t expected, uint32_t lost) {
  // The product is widened to 64 bits before the division, so a large lost count cannot overflow.
  // 5 lost of 200 expected gives 1280 / 200 = 6, and a period that expected nothing counts as no
  // loss.
  return expected == 0 ? 0 : static_cast<uint32_t>(uint64_t{lost} * 256 / expected);
}

// A rise is followed quickly, a fall slowly.
uint32_t smooth(uint32_t smoothed, uint32_t instant, bool round) {
  if (smoothed == instant) return smoothed;
  // The old value keeps 85% on a fall and 15% on a rise. From 20 to 101 the blend is 3 + 85.85 =
  // 88.85, which becomes 88 truncated or 89 rounded.
  const double kept = instant < smoothed ? 0.85 : 0.15;
  const double value = kept * smoothed + (1 - kept) * instant;
  return static_cast<uint32_t>(round ? std::lround(value) : value);
}

}  // namespace

void NetMonitor::update_seq_window(uint64_t uid, uint32_t sequence, SequenceType type) {
  const std::lock_guard lock(mutex_);
  // Repair numbers need their own branch: a member has three windows, and the value of kRepair
  // would index past them.
  if (type == SequenceType::kRepair) {
    repair_.add(sequence);
  } else {
    windows_[uid][static_cast<size_t>(type)].add(sequence);
  }
  if (type == SequenceType::kVideo) activity_[uid].video = true;
}

void NetMonitor::update_transport_seq(uint32_t sequence) {
  const std::lock_guard lock(mutex_);
  transport_.add(sequence);
}

void NetMonitor::reset_member(uint64_t uid) {
  const std::lock_guard lock(mutex_);
  if (const auto found = windows_.find(uid); found != windows_.end()) {
    for (SequenceWindow& window : found->second) window.reset_counts();
  }
  // These two windows are shared by the whole session, so one member's rejoin restarts their
  // counts for everybody.
  repair_.reset_counts();
  transport_.reset_counts();
  audio_loss_.erase(uid);
  video_loss_.erase(uid);
  key_loss_.erase(uid);
}

bool NetMonitor::has_received(uint64_t uid, SequenceType type) const {
  if (type == SequenceType::kRepair) return false;
  const std::lock_guard lock(mutex_);
  const auto found = windows_.find(uid);
  return found != windows_.end() && found->second[static_cast<size_t>(type)].seen;
}

int32_t NetMonitor::count_active(std::span<const uint64_t> uids) const {
  const std::lock_guard lock(mutex_);
  return static_cast<int32_t>(std::ranges::count_if(uids, [this](uint64_t uid) {
    const auto found = activity_.find(uid);
    return found != activity_.end() && found->second.audio && found->second.video;
  }));
}

void NetMonitor::clear_received(uint64_t uid) {
  const std::lock_guard lock(mutex_);
  if (const auto found = windows_.find(uid); found != windows_.end()) {
    for (SequenceWindow& window : found->second) window.seen = false;
  }
  activity_.erase(uid);
}

void NetMonitor::forget_member(uint64_t uid) {
  const std::lock_guard lock(mutex_);
  windows_.erase(uid);
  activity_.erase(uid);
  audio_loss_.erase(uid);
  video_loss_.erase(uid);
  key_loss_.erase(uid);
}

size_t NetMonitor::members_on_record() const {
  const std::lock_guard lock(mutex_);
  size_t count = activity_.size();
  // Activity and windows can each exist without the other, so a uid found in both is counted once.
  for (const auto& [uid, windows] : windows_) count += activity_.contains(uid) ? 0 : 1;
  return count;
}

void NetMonitor::record_loss(PeriodLosses& losses, uint64_t uid, uint32_t lost, uint32_t sequence) {
  // The first packet of a period sets the base and both ends of the span. If 7 were lost at number
  // 100 and 10 at number 150, the record shows 3 lost over a span of 50.
  const auto [entry, made] = losses.try_emplace(uid, PeriodLoss{lost, lost, sequence, sequence});
  if (made) return;
  PeriodLoss& loss = entry->second;
  // The latest running count is kept even when the packet is older than the highest; only the
  // highest number never goes back.
  loss.lost = lost;
  if (sequence > loss.highest) loss.highest = sequence;
}

void NetMonitor::update_audio_loss(uint64_t uid, uint32_t lost, uint32_t sequence) {
  const std::lock_guard lock(mutex_);
  record_loss(audio_loss_, uid, lost, sequence);
  activity_[uid].audio = true;
}

void NetMonitor::update_video_loss(uint64_t uid, bool key, uint32_t lost, uint32_t sequence) {
  const std::lock_guard lock(mutex_);
  record_loss(key ? key_loss_ : video_loss_, uid, lost, sequence);
}

LossRecord NetMonitor::PeriodLoss::record() const {
  // A running count that fell below its base within the period yields 0 instead of wrapping
  // around.
  return {.lost = lost >= base ? lost - base : 0,
          .first = first,
          .highest = highest,
          .span = highest > first ? highest - first : 0};
}

LossRecords NetMonitor::take_stat_map() {
  const std::lock_guard lock(mutex_);
  LossRecords records;
  for (const auto& [uid, loss] : audio_loss_) records.emplace(uid, loss.record());
  audio_loss_.clear();
  return records;
}

LossRecords NetMonitor::take_stat_map_2() {
  const std::lock_guard lock(mutex_);
  LossRecords records;
  for (const auto& [uid, loss] : video_loss_) {
    LossRecord record = loss.record();
    if (const auto key = key_loss_.find(uid); key != key_loss_.end()) {
      const LossRecord key_record = key->second.record();
      // Only the lost count and the span are summed; the first and highest numbers remain those of
      // the regular video.
      record.lost += key_record.lost;
      record.span += key_record.span;
    }
    records.emplace(uid, record);
  }
  video_loss_.clear();
  // Key-frame losses are cleared even for members without regular video, so those do not carry
  // over into the next period.
  key_loss_.clear();
  return records;
}

DownLoss NetMonitor::get_down_loss_rate() {
  const std::lock_guard lock(mutex_);
  uint32_t expected = 0;
  uint32_t lost = 0;
  for (auto& [uid, windows] : windows_) {
    // The lost count is shared by all these calls, so the rate weighs windows by their traffic and
    // is no average of member rates.
    for (SequenceWindow& window : windows) expected += window.take_difference(lost);
  }
  expected += repair_.take_difference(lost);
  down_loss_.instant_q8 = loss_q8(expected, lost);
  down_loss_.smoothed_q8 = smooth(down_loss_.smoothed_q8, down_loss_.instant_q8, false);
  return down_loss_;
}

DownLoss NetMonitor::get_transport_loss_rate() {
  const std::lock_guard lock(mutex_);
  uint32_t lost = 0;
  const uint32_t expected = transport_.take_difference(lost);
  transport_loss_.instant_q8 = loss_q8(expected, lost);
  transport_loss_.smoothed_q8 =
      smooth(transport_loss_.smoothed_q8, transport_loss_.instant_q8, true);
  return transport_loss_;
}

}  // namespace plax
