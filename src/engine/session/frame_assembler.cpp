/*
 * Files video fragments under their frame number until every index of a frame is there, then hands
 * out the joined bytes. `add` does the filing and the bounding, and notes a whole frame in
 * `complete_`, from which `take_complete` and `take_first_complete` draw. Except in `clear`,
 * frames leave through `erase`, which keeps `held_bytes_` and `complete_` in step with `frames_`.
 * `drop_stale` and `drop_below` remove frames whether or not they are whole.
 */
#include "engine/session/frame_assembler.h"

#include <algorithm>
#include <utility>

namespace plax {
namespace {

size_t held_for(size_t fragment_bytes) {
  return std::max(fragment_bytes, FrameAssembler::kSmallestFragmentBytes);
}

}  // namespace

FrameAssembler::Added FrameAssembler::add(const VideoFragment& fragment, int64_t now_ms) {
  if (fragment.total == 0 || fragment.index >= fragment.total ||
      fragment.total > kMaxFragmentsPerFrame) {
    return Added::kRejected;
  }
  auto entry = frames_.find(fragment.frame_num);
  const bool is_new = entry == frames_.end();
  if (is_new) {
    if (frames_.size() >= kMaxOpenFrames) {
      // With 64 frames open from 10 up, frame 9 is turned away, while a new 74 pushes out 10.
      if (fragment.frame_num < frames_.begin()->first) return Added::kRejected;
      erase(frames_.begin());
      ++given_up_;
    }
    entry = frames_.try_emplace(fragment.frame_num).first;
    Pending& frame = entry->second;
    frame.total = fragment.total;
    frame.created_ms = now_ms;
    frame.group_first = fragment.group_first;
    frame.group_last = fragment.group_last;
  } else if (entry->second.total != fragment.total) {
    return Added::kRejected;
  } else {
    Pending& frame = entry->second;
    frame.group_first = std::min(frame.group_first, fragment.group_first);
    frame.group_last = std::max(frame.group_last, fragment.group_last);
  }
  Pending& frame = entry->second;
  // The slot is made before the size check, to tell a new index from a repeated one, whose old
  // count is given back.
  const auto [slot, fresh] = frame.fragments.try_emplace(fragment.index);
  const size_t replaced = fresh ? 0 : held_for(slot->second.size());
  const size_t added = held_for(fragment.data.size());
  if (frame.held_bytes - replaced + added > kMaxFrameBytes) {
    if (fresh) frame.fragments.erase(slot);
    erase(entry);
    return Added::kRejected;
  }
  slot->second = to_bytes(fragment.data);
  // Unsigned, but right when a fragment shrinks: 200 bytes in place of 1000 add 300 - 1000, which
  // wraps, and the sum wraps back to 700 less.
  frame.held_bytes += added - replaced;
  held_bytes_ += added - replaced;
  frame.updated_ms = now_ms;
  frame.retransmitted = frame.retransmitted || fragment.retransmitted;
  // Only lowered here, so it may be too early once a frame has been updated again; `drop_stale`
  // then looks and corrects it.
  stale_from_ms_ = std::min(stale_from_ms_, now_ms + kFrameTimeoutMs);
  if (frame.complete()) complete_.insert(fragment.frame_num);
  // The oldest frames make room; the one that just grew stays, as it is no larger than a frame.
  for (auto oldest = frames_.begin(); held_bytes_ > kMaxOpenBytes && oldest != frames_.end();) {
    if (oldest == entry) {
      ++oldest;
      continue;
    }
    oldest = erase(oldest);
    ++given_up_;
  }
  return is_new ? Added::kNewFrame : Added::kFiled;
}

// The map is ordered, so indices 0 to total - 1 are all there when the count and both ends fit.
bool FrameAssembler::Pending::complete() const {
  return total != 0 && fragments.size() == total && fragments.begin()->first == 0 &&
         fragments.rbegin()->first == total - 1;
}

AssembledFrame FrameAssembler::Pending::assemble(uint32_t frame_num) const {
  AssembledFrame frame{frame_num, {}, retransmitted, created_ms, group_last};
  size_t size = 0;
  for (const auto& [index, bytes] : fragments) size += bytes.size();
  frame.bytes.reserve(size);
  for (const auto& [index, bytes] : fragments) {
    frame.bytes.insert(frame.bytes.end(), bytes.begin(), bytes.end());
  }
  return frame;
}

FrameAssembler::Frames::iterator FrameAssembler::erase(Frames::iterator frame) {
  // Both counts are settled first, as they are read through the iterator that the last line
  // invalidates.
  held_bytes_ -= frame->second.held_bytes;
  complete_.erase(frame->first);
  return frames_.erase(frame);
}

AssembledFrame FrameAssembler::take(Frames::iterator frame) {
  AssembledFrame whole = frame->second.assemble(frame->first);
  erase(frame);
  return whole;
}

std::vector<AssembledFrame> FrameAssembler::take_complete() {
  std::vector<AssembledFrame> complete;
  // `take` also removes the number from `complete_`, which is what ends the loop.
  complete.reserve(complete_.size());
  while (!complete_.empty()) complete.push_back(take(frames_.find(*complete_.begin())));
  return complete;
}

std::optional<AssembledFrame> FrameAssembler::take_first_complete() {
  if (complete_.empty()) return std::nullopt;
  return take(frames_.find(*complete_.begin()));
}

size_t FrameAssembler::drop_stale(int64_t now_ms) {
  // Taken before the early return, so that frames pushed out by `add` are reported even when none
  // is stale.
  size_t dropped = std::exchange(given_up_, 0);
  if (now_ms <= stale_from_ms_) return dropped;
  stale_from_ms_ = std::numeric_limits<int64_t>::max();
  for (auto frame = frames_.begin(); frame != frames_.end();) {
    const int64_t stale_from_ms = frame->second.updated_ms + kFrameTimeoutMs;
    // A frame last updated at 5000 is kept at 15000 and dropped at 15001.
    if (now_ms > stale_from_ms) {
      frame = erase(frame);
      ++dropped;
    } else {
      stale_from_ms_ = std::min(stale_from_ms_, stale_from_ms);
      ++frame;
    }
  }
  return dropped;
}

std::optional<uint32_t> FrameAssembler::drop_below(uint32_t frame_num) {
  const auto end = frames_.lower_bound(frame_num);
  if (end == frames_.begin()) return std::nullopt;
  // Read before the loop erases it: the group end of the highest-numbered frame dropped.
  const uint32_t last_group = std::prev(end)->second.group_last;
  for (auto frame = frames_.begin(); frame != end;) frame = erase(frame);
  return last_group;
}

void FrameAssembler::clear() {
  frames_.clear();
  complete_.clear();
  held_bytes_ = 0;
  stale_from_ms_ = std::numeric_limits<int64_t>::max();
}

bool FrameAssembler::has_below(uint32_t frame_num) const {
  return !frames_.empty() && frames_.begin()->first < frame_num;
}

}  // namespace plax
