#include "engine/recovery/fec_receive_window.h"

#include <algorithm>

namespace plax {

FecReceiveWindow::FecReceiveWindow(bool compact_mode) : pool_(fec_pool_size(compact_mode)) {
  const size_t slot_count = compact_mode ? 16 : 640;
  slots_.reserve(slot_count);
  while (slots_.size() < slot_count) slots_.emplace_back(pool_);
  spare_pieces_.reserve(slot_count);
  end_ = std::ssize(slots_);
}

bool FecReceiveWindow::insert(const FecHead& head, ByteView bytes) {
  end_ = std::max(end_, int64_t{head.tsn} - head.index + head.code.n);
  Slot* slot = slot_for(head.tsn);
  if (!slot) return true;
  if (slot->head && slot->head->tsn == head.tsn) return false;
  slot->head = head;
  if (!slot->bytes.has_piece() && !spare_pieces_.empty()) {
    slot->bytes.swap(spare_pieces_.back());
    spare_pieces_.pop_back();
  }
  slot->bytes.assign(bytes);
  slot->spent = false;
  return true;
}

bool FecReceiveWindow::rebuild(const FecHead& head, const RebuiltHandler& on_rebuilt) {
  const bool complete = rebuild_group(head, on_rebuilt);
  if (complete) release_closed_group(head);
  return complete;
}

bool FecReceiveWindow::rebuild_group(const FecHead& head, const RebuiltHandler& on_rebuilt) {
  const auto [k, n] = head.code;
  shards_.clear();
  size_t length = 0;
  for (int i = 0; i < n && std::ssize(shards_) < k; ++i) {
    Slot* slot = find_in_group(head, i);
    if (!slot) continue;
    if (slot->spent) return true;
    shards_.push_back({i, slot->bytes.view()});
    length = std::max(length, slot->bytes.view().size());
  }
  if (std::ssize(shards_) < k) return false;
  if (shards_.back().index < k) return true;

  // Sources behind the window leave no trace, so the repair packets must remember the rebuilding.
  for (int i = k; i < n; ++i) {
    if (Slot* slot = find_in_group(head, i)) slot->spent = true;
  }
  rebuilt_.resize(length);
  for (int i = 0; i < k; ++i) {
    if (find_in_group(head, i) || !fec_code_decode(n, shards_, i, rebuilt_)) continue;
    const FecHead source = head.source_head(i);
    if (insert(source, rebuilt_)) on_rebuilt(source, rebuilt_);
  }
  return true;
}

// A group whose sources are all there is never decoded again: a later packet of the same code, or
// of a code with fewer sources, finds the sources first and stops. Its bytes can go, unless packets
// of another code share its numbers: a sender that changed its code in the middle of the group may
// yet send repair packets that need them.
void FecReceiveWindow::release_closed_group(const FecHead& head) {
  const uint32_t first = head.group_first();
  for (int i = 0; i < head.code.n; ++i) {
    const Slot* slot = slot_for(first + i);
    const bool in_group = slot && slot->head && slot->head->tsn == first + i;
    if (in_group && slot->head->group_first() == first && slot->head->code != head.code) return;
    if (i < head.code.k && !find_in_group(head, i)) return;
  }
  for (int i = 0; i < head.code.n; ++i) {
    Slot* slot = find_in_group(head, i);
    if (!slot || !slot->bytes.has_piece()) continue;
    spare_pieces_.emplace_back(pool_);
    spare_pieces_.back().swap(slot->bytes);
  }
}

FecReceiveWindow::Slot* FecReceiveWindow::slot_for(uint32_t tsn) {
  if (tsn < end_ - std::ssize(slots_) || tsn >= end_) return nullptr;
  return &slots_[tsn % slots_.size()];
}

// A sender may change its code in the middle of a group, or start the next group early. Then a
// number does not hold what an older head of the group says it does.
FecReceiveWindow::Slot* FecReceiveWindow::find_in_group(const FecHead& head, int index) {
  const uint32_t tsn = head.group_first() + index;
  Slot* slot = slot_for(tsn);
  if (!slot || !slot->head || slot->head->tsn != tsn || slot->head->index != index) return nullptr;
  const bool fits = index < head.code.k
                        ? slot->head->is_source()
                        : !slot->head->is_source() && slot->head->code.k == head.code.k;
  return fits ? slot : nullptr;
}

}  // namespace plax
