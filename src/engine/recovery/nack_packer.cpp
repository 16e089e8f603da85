#include "engine/recovery/nack_packer.h"

#include <algorithm>
#include <span>
#include <unordered_set>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

constexpr size_t kMaxPacketSize = 1300;
constexpr size_t kItemHeadSize = 2;
constexpr size_t kRangeSize = 8;
constexpr size_t kSmallestItem = kItemHeadSize + kRangeSize;
constexpr uint32_t kMaskBits = 32;

struct Range {
  uint32_t base = 0;
  uint32_t mask = 0;
};

std::vector<Range> compress_ranges(const std::vector<uint32_t>& sequences) {
  std::vector<Range> ranges;
  for (const uint32_t sequence : sequences) {
    const uint32_t bit = ranges.empty() ? kMaskBits : sequence - ranges.back().base - 1;
    if (bit < kMaskBits) {
      ranges.back().mask |= 1U << bit;
    } else {
      ranges.push_back({sequence, 0});
    }
  }
  return ranges;
}

// Appends at most `budget` numbers, and returns how many.
size_t expand_range(Range range, size_t budget, std::vector<uint32_t>& sequences) {
  if (budget == 0) return 0;
  const size_t before = sequences.size();
  sequences.push_back(range.base);
  for (uint32_t bit = 0; bit < kMaskBits && sequences.size() - before < budget; ++bit) {
    if (range.mask >> bit & 1) sequences.push_back(range.base + 1 + bit);
  }
  return sequences.size() - before;
}

// Keeps the first of each number, in order. Ranges of an honest request do not overlap, and it
// passes with one sort.
void drop_repeats(std::vector<uint32_t>& sequences) {
  std::vector<uint32_t> sorted = sequences;
  std::ranges::sort(sorted);
  if (std::ranges::adjacent_find(sorted) == sorted.end()) return;
  std::unordered_set<uint32_t> seen(sequences.size());
  std::erase_if(sequences, [&seen](uint32_t sequence) { return !seen.insert(sequence).second; });
}

// Fills packets with items, carrying a group over to the next packet where one is full.
class NackWriter {
 public:
  NackWriter(bool by_ssrc, PacketTsnAllocator& tags) : by_ssrc_(by_ssrc), tags_(tags) {}

  void add(uint64_t key, MediaKind kind, std::span<const Range> ranges) {
    while (!ranges.empty()) {
      if (key != group_key_) close_group();
      if (ranges_that_fit() == 0) finish_packet();
      ranges = ranges.subspan(write_item(key, kind, ranges));
      if (room() < group_key_size(by_ssrc_) + kSmallestItem) finish_packet();
    }
  }

  std::vector<PackedItem> finish() {
    finish_packet();
    return std::move(packets_);
  }

 private:
  size_t room() const { return kMaxPacketSize - kArqHeadSize - body_.size(); }

  // Version 2 leaves four bytes of a packet unused.
  size_t ranges_that_fit() const {
    const size_t overhead =
        (group_key_ ? 0 : group_key_size(by_ssrc_)) + kItemHeadSize + (by_ssrc_ ? 4 : 0);
    return (room() - overhead) / kRangeSize;
  }

  size_t write_item(uint64_t key, MediaKind kind, std::span<const Range> ranges) {
    const size_t count = std::min(ranges.size(), ranges_that_fit());
    if (!group_key_) append_group_key(body_, by_ssrc_, key);
    group_key_ = key;
    last_item_at_ = body_.size();
    body_.push_back(static_cast<uint8_t>(kind) & ~kLastItemOfGroup);
    append_le<uint8_t>(body_, count);
    for (const Range& range : ranges.first(count)) {
      append_le<uint32_t>(body_, range.base);
      append_le<uint32_t>(body_, range.mask);
    }
    return count;
  }

  void close_group() {
    if (group_key_) body_[last_item_at_] |= kLastItemOfGroup;
    group_key_.reset();
  }

  void finish_packet() {
    if (body_.empty()) return;
    close_group();
    Bytes packet = start_arq_packet(tags_.alloc(TagType::kNack),
                                    by_ssrc_ ? ArqBodyHead::kBySsrc : ArqBodyHead::kByUid);
    append(packet, body_);
    packets_.push_back({.bytes = std::move(packet)});
    body_.clear();
  }

  const bool by_ssrc_;
  PacketTsnAllocator& tags_;
  Bytes body_;
  std::optional<uint64_t> group_key_;  // Of the open group.
  size_t last_item_at_ = 0;
  std::vector<PackedItem> packets_;
};

}  // namespace

NackPacker::NackPacker(int version, std::shared_ptr<PacketTsnAllocator> tags)
    : by_ssrc_(version == 2), tags_(std::move(tags)) {}

void NackPacker::add_nack(const NackRequest& request) {
  if (request.sequences.empty()) return;
  sent_count_ += request.sequences.size();
  const std::lock_guard lock(mutex_);
  pending_[by_ssrc_ ? request.ssrc : request.uid].try_emplace(request.media_type,
                                                              request.sequences);
}

std::vector<PackedItem> NackPacker::pack() {
  const std::lock_guard lock(mutex_);
  NackWriter writer(by_ssrc_, *tags_);
  for (const auto& [key, requests] : std::exchange(pending_, {})) {
    for (const auto& [kind, sequences] : requests) {
      writer.add(key, kind, compress_ranges(sequences));
    }
  }
  return writer.finish();
}

std::vector<NackRequest> NackPacker::unpack(ByteView packet) {
  std::vector<NackRequest> requests;
  const auto opened = open_arq_packet(packet, *tags_);
  const bool by_ssrc = opened && opened->head == ArqBodyHead::kBySsrc;
  if (!opened || (!by_ssrc && opened->head != ArqBodyHead::kByUid)) return requests;

  size_t budget = kMaxSequencesPerPacket;
  size_t ranges_over = 0;
  size_t items_over = 0;
  ByteReader reader(opened->body);
  while (reader.remaining() >= group_key_size(by_ssrc) + kSmallestItem) {
    const auto stream = read_group_key<NackRequest>(reader, by_ssrc);
    for (bool last = false; !last && reader.remaining() >= kSmallestItem;) {
      NackRequest request = stream;
      const auto item = reader.read<uint8_t>();
      last = item & kLastItemOfGroup;
      request.media_type = static_cast<MediaKind>(item & ~kLastItemOfGroup);
      const bool taken = requests.size() < kMaxRequestsPerPacket;
      for (int left = reader.read<uint8_t>(); left > 0 && reader.remaining() >= kRangeSize;
           --left) {
        const Range range{reader.read<uint32_t>(), reader.read<uint32_t>()};
        const size_t added = taken ? expand_range(range, budget, request.sequences) : 0;
        budget -= added;
        if (added == 0) ++ranges_over;
      }
      if (!taken) {
        ++items_over;
        continue;
      }
      drop_repeats(request.sequences);
      received_count_ += request.sequences.size();
      requests.push_back(std::move(request));
    }
  }
  if (ranges_over > 0 || items_over > 0) log_over_limits(ranges_over, items_over);
  return requests;
}

void NackPacker::log_over_limits(size_t ranges, size_t items) {
  uint64_t held_back = 0;
  {
    const std::lock_guard lock(log_mutex_);
    if (!log_throttle_.admit(now_ms())) return;
    held_back = log_throttle_.held_back();
  }
  ELOG(kWarning,
       "nack packet beyond %zu numbers or %zu requests: %zu ranges and %zu requests not read; "
       "%" PRIu64 " lines held back",
       kMaxSequencesPerPacket, kMaxRequestsPerPacket, ranges, items, held_back);
}

}  // namespace plax
