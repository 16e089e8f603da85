#include "engine/session/frame_assembler.h"

#include <algorithm>

namespace plax {

FrameAssembler::Added FrameAssembler::add(const VideoFragment& fragment, int64_t now_ms) {
  if (fragment.total == 0 || fragment.index >= fragment.total) return Added::kRejected;
  const auto [entry, is_new] = frames_.try_emplace(fragment.frame_num);
  Pending& frame = entry->second;
  if (is_new) {
    frame.total = fragment.total;
    frame.created_ms = now_ms;
    frame.group_first = fragment.group_first;
    frame.group_last = fragment.group_last;
  } else if (frame.total != fragment.total) {
    return Added::kRejected;
  } else {
    frame.group_first = std::min(frame.group_first, fragment.group_first);
    frame.group_last = std::max(frame.group_last, fragment.group_last);
  }
  frame.fragments[fragment.index] = to_bytes(fragment.data);
  frame.updated_ms = now_ms;
  frame.retransmitted = frame.retransmitted || fragment.retransmitted;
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

std::vector<AssembledFrame> FrameAssembler::take_complete() {
  std::vector<AssembledFrame> complete;
  for (auto it = frames_.begin(); it != frames_.end();) {
    if (it->second.complete()) {
      complete.push_back(it->second.assemble(it->first));
      it = frames_.erase(it);
    } else {
      ++it;
    }
  }
  return complete;
}

std::optional<AssembledFrame> FrameAssembler::take_first_complete() {
  const auto it = std::ranges::find_if(frames_, [](const auto& f) { return f.second.complete(); });
  if (it == frames_.end()) return std::nullopt;
  AssembledFrame frame = it->second.assemble(it->first);
  frames_.erase(it);
  return frame;
}

size_t FrameAssembler::drop_stale(int64_t now_ms) {
  return std::erase_if(frames_, [now_ms](const auto& frame) {
    return now_ms > frame.second.updated_ms + kFrameTimeoutMs;
  });
}

std::optional<uint32_t> FrameAssembler::drop_below(uint32_t frame_num) {
  const auto end = frames_.lower_bound(frame_num);
  if (end == frames_.begin()) return std::nullopt;
  const uint32_t last_group = std::prev(end)->second.group_last;
  frames_.erase(frames_.begin(), end);
  return last_group;
}

bool FrameAssembler::has_below(uint32_t frame_num) const {
  return !frames_.empty() && frames_.begin()->first < frame_num;
}

}  // namespace plax
