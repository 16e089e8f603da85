/*
 * Parses media packet bodies into fragments and joins them into frames. on_body strips the FEC
 * head, on_unit stores one fragment in units_ under its unwrapped number, and take_frames walks
 * upwards from next_ to hand out what is complete. Waiting times are checked only in take_frames,
 * so a gap is given up by calling it again later, not by new packets. adts_header is separate and
 * keeps no state.
 */
#include "service/live_media_assembler.h"

#include <algorithm>

#include "base/byte_io.h"

namespace plax::service {
namespace {

constexpr uint8_t kWhole = 0;
constexpr uint8_t kFirst = 1;
constexpr uint8_t kLast = 2;
constexpr uint8_t kKeyFrameKind = 0;
constexpr uint8_t kVideoInfoId = 1;

}  // namespace

void LiveMediaAssembler::on_body(ByteView body, bool has_fec_head, int64_t now_ms) {
  // What is short or inconsistent is lost.
  ByteReader reader(body);
  if (!has_fec_head) return on_unit(reader.rest(), now_ms);
  const uint8_t half_k = reader.read<uint8_t>();
  const uint8_t index = reader.read<uint8_t>() / 2;
  const uint8_t n_byte = reader.read<uint8_t>();
  // The source packet count is halved in the first byte, and its odd bit is the top bit of the
  // third. With half_k 2 and n_byte 0x85, k is 5, so index 4 is media and index 5 is repair.
  const int k = half_k * 2 + (n_byte & 0x80 ? 1 : 0);
  if (index >= k) return;  // A repair packet; losses are repaired by retransmission here.
  const uint16_t length = reader.read<uint16_t>();
  const ByteView unit = reader.take(length);
  if (reader.ok()) on_unit(unit, now_ms);
}

void LiveMediaAssembler::on_unit(ByteView bytes, int64_t now_ms) {
  ByteReader reader(bytes);
  Unit unit;
  const uint8_t flags = reader.read<uint8_t>();
  unit.position = (flags >> 4) & 3;
  unit.kind = flags & 0x0F;
  const uint16_t media_seq = reader.read<uint16_t>();
  if (flags & 0x80) {
    unit.timestamp = reader.read<uint32_t>();
  } else {
    // The short timestamp has 24 bits. The high byte is read in a statement of its own because the
    // operands of | have no fixed order of evaluation.
    const uint32_t high = reader.read<uint8_t>();
    unit.timestamp = high << 16 | reader.read<uint16_t>();
  }
  bool more = (flags & 0x40) != 0;
  while (more) {
    const uint8_t head = reader.read<uint8_t>();
    more = (head & 0x80) != 0;
    const ByteView ext = reader.take(head & 0x07);
    if (((head >> 3) & 0x0F) == kVideoInfoId && ext.size() == 4) {
      // Little-endian: the bytes 0x80 0x07 give 128 + 1792 = 1920.
      unit.width = static_cast<uint16_t>(ext[0] | ext[1] << 8);
      unit.height = static_cast<uint16_t>(ext[2] | ext[3] << 8);
    }
  }
  unit.fragment = to_bytes(reader.rest());
  unit.arrival_ms = now_ms;
  if (!reader.ok() || unit.fragment.empty()) return;
  // Unwrapped only once the unit has parsed, so a malformed one cannot shift the numbering.
  const int64_t seq = unwrapper_.unwrap(media_seq);
  if (!next_) next_ = 1;
  // Numbers below next_ are already delivered or given up. For a duplicate the first copy stays,
  // with its arrival time.
  if (seq >= *next_) units_.try_emplace(seq, std::move(unit));
}

std::vector<LiveFrame> LiveMediaAssembler::take_frames(int64_t now_ms) {
  std::vector<LiveFrame> frames;
  while (next_ && !units_.empty()) {
    auto first = units_.find(*next_);
    if (first == units_.end()) {
      // A unit that never comes holds up what follows only for a while.
      if (now_ms - units_.begin()->second.arrival_ms < kGiveUpMs) break;
      // units_ holds nothing below next_, so this jump only goes forward, over the missing
      // numbers.
      next_ = units_.begin()->first;
      continue;
    }
    // A fragment whose head was given up can't start a frame, so it is dropped at once.
    if (first->second.position != kWhole && first->second.position != kFirst) {
      units_.erase(first);
      ++*next_;
      continue;
    }
    LiveFrame frame;
    frame.timestamp = first->second.timestamp;
    frame.key = first->second.kind == kKeyFrameKind;
    frame.width = first->second.width;
    frame.height = first->second.height;
    int64_t seq = *next_;
    bool complete = first->second.position == kWhole;
    frame.payload = first->second.fragment;
    frame.arrival_ms = first->second.arrival_ms;
    while (!complete) {
      const auto unit = units_.find(++seq);
      if (unit == units_.end()) break;
      if (unit->second.position == kWhole || unit->second.position == kFirst) break;
      append(frame.payload, unit->second.fragment);
      frame.arrival_ms = std::max(frame.arrival_ms, unit->second.arrival_ms);
      complete = unit->second.position == kLast;
    }
    if (!complete) {
      // Only the head is removed here; the loop then discards the fragments that followed it, by
      // the position check above.
      if (now_ms - first->second.arrival_ms < kGiveUpMs) break;
      units_.erase(first);
      ++*next_;
      continue;
    }
    // Removes the whole run, both ends included: for a frame of units 5 to 7, upper_bound(7) is
    // the first unit after it, and next_ becomes 8.
    units_.erase(units_.find(*next_), units_.upper_bound(seq));
    next_ = seq + 1;
    frames.push_back(std::move(frame));
  }
  return frames;
}

Bytes adts_header(size_t raw_bytes) {
  // The length counts the 7 header bytes and has 13 bits, so raw_bytes may be at most 8184. For
  // 300 bytes it is 307, and the fourth to sixth bytes become 0x40, 0x26 and 0x7F.
  const size_t length = raw_bytes + 7;
  constexpr uint8_t kProfileLc = 1;
  constexpr uint8_t kRate44100 = 4;
  constexpr uint8_t kMono = 1;
  return {0xFF,
          0xF1,
          static_cast<uint8_t>(kProfileLc << 6 | kRate44100 << 2 | kMono >> 2),
          static_cast<uint8_t>((kMono & 3) << 6 | (length >> 11)),
          static_cast<uint8_t>(length >> 3),
          static_cast<uint8_t>((length & 7) << 5 | 0x1F),
          0xFC};
}

}  // namespace plax::service
