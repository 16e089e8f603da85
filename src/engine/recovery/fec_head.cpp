/*
 * Turns FEC heads and coding units into bytes and back. The version number is an index into
 * kForms, which holds each version's tag, field width and RED flag. unpack_fec_head_plax only
 * extracts the head's checksum, for the caller to pass to verify_fec_checksum, while
 * unpack_coding_unit checks the unit's own.
 */
#include "engine/recovery/fec_head.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "base/byte_io.h"
#include "engine/recovery/fec_log.h"

namespace plax {
namespace {

struct HeadForm {
  uint8_t tag;
  int field_bits;
  uint32_t red_flag;
};

// The order matters, as a form's position is its version. A flag of 0 means that the version
// cannot announce RED items.
constexpr std::array<HeadForm, 4> kForms{
    {{0xEC, 4, 0}, {0xDC, 5, 0}, {0xFC, 8, 0xE000'0000}, {0xAC, 7, 0x0080'0000}}};
constexpr uint8_t kChecksumBit = 0x01;
constexpr int kAudioSequenceShift = 24;
// A version 0 head with its checksum takes 1 + 4 + 4 + 2 + 2 = 13 bytes, and a version 3 head
// without one 1 + 4 + 4 + 4 = 13.
constexpr size_t kShortestFecPacket = 13;

std::optional<int> version_of(uint8_t tag) {
  const auto form = std::ranges::find(kForms, tag & ~kChecksumBit, &HeadForm::tag);
  if (form == kForms.end()) return std::nullopt;
  return static_cast<int>(form - kForms.begin());
}

// The sum wraps at 16 bits and does not depend on the order of the bytes.
uint16_t checksum_of(ByteView bytes) {
  return static_cast<uint16_t>(std::accumulate(bytes.begin(), bytes.end(), 0U));
}

}  // namespace

int largest_fec_group(int version) {
  // Gives 15, 31, 64 and 64 for versions 0 to 3.
  return std::min((1 << kForms[version].field_bits) - 1, kMaxSessionGroupSize);
}

void pack_fec_head_plax(Bytes& out, const FecHead& head, int version, ByteView covered,
                        bool has_red_items) {
  const HeadForm& form = kForms[version];
  const bool with_checksum = fec_version_has_checksums(version);
  // Under version 0, index 9 of an (8, 11) group gives 11 | 8 << 4 | 9 << 8 = 0x98B. A number too
  // big for its field would spill into the next one.
  uint32_t word = head.code.n | head.code.k << form.field_bits | head.index << 2 * form.field_bits;
  if (has_red_items) word |= form.red_flag;
  if (version == 3) word |= 1U << kAudioSequenceShift;

  out.push_back(with_checksum ? form.tag | kChecksumBit : form.tag);
  append_le<uint32_t>(out, head.tsn);
  append_le<uint32_t>(out, head.source_number);
  if (version == 2) out.push_back(1);
  if (version < 2) {
    append_le<uint16_t>(out, word);
  } else {
    append_le<uint32_t>(out, word);
  }
  if (with_checksum) append_le<uint16_t>(out, checksum_of(covered));
}

bool has_fec_head(ByteView packet) {
  return packet.size() >= kShortestFecPacket && version_of(packet[0]);
}

std::optional<SessionFecPacket> unpack_fec_head_plax(ByteView packet) {
  ByteReader reader(packet);
  const auto tag = reader.read<uint8_t>();
  const auto version = version_of(tag);
  if (!version) return std::nullopt;

  SessionFecPacket parsed;
  parsed.version = *version;
  FecHead& head = parsed.head;
  head.tsn = reader.read<uint32_t>();
  head.source_number = reader.read<uint32_t>();
  if (version == 2) parsed.has_audio_sequence = reader.read<uint8_t>() != 0;
  const uint32_t word = version < 2 ? reader.read<uint16_t>() : reader.read<uint32_t>();
  if (version == 3) parsed.has_audio_sequence = (word >> kAudioSequenceShift) != 0;
  const size_t head_size = packet.size() - reader.remaining();
  if (tag & kChecksumBit) parsed.checksum = reader.read<uint16_t>();
  // One check covers all the reads above, before k, n and index are taken from the word.
  if (!reader.ok()) {
    fec_error("[FEC] unpack_fec_head_plax failed! buf_size = %zu, offset = %zu\n",
              packet.size() - 1, head_size - 1);
    return std::nullopt;
  }

  const HeadForm& form = kForms[*version];
  const auto field = [&](int position) {
    return static_cast<int>(word >> position * form.field_bits) & ((1 << form.field_bits) - 1);
  };
  head.code = {.k = field(1), .n = field(0)};
  head.index = field(2);
  if (head.code.k < 1 || head.code.k > head.code.n || head.index >= head.code.n) {
    fec_error("[FEC] unpack_fec_head_plax failed! cur_k = %d, cur_n = %d, cur_ni = %d\n",
              head.code.k, head.code.n, head.index);
    return std::nullopt;
  }
  parsed.has_red_items = (word & form.red_flag) != 0;
  parsed.body = reader.rest();
  return parsed;
}

bool verify_fec_checksum(std::optional<uint16_t> expected, ByteView covered) {
  if (!expected) return true;
  const uint16_t actual = checksum_of(covered);
  if (actual == *expected) return true;
  fec_error("[FEC] fec_rm_checksum failed! %d vs %d, size=%zu\n", *expected, actual,
            covered.size() + sizeof(uint16_t));
  return false;
}

void pack_coding_unit(Bytes& out, ByteView data, bool with_checksum,
                      std::optional<uint32_t> audio_sequence) {
  // The length leaves out the checksum: 100 bytes of media with an audio sequence give 104, in a
  // unit of 2 + 2 + 4 + 100 = 108 bytes.
  append_le<uint16_t>(out, data.size() + (audio_sequence ? sizeof(uint32_t) : 0));
  const size_t checksum_at = out.size();
  if (with_checksum) append_le<uint16_t>(out, 0);
  if (audio_sequence) append_le<uint32_t>(out, *audio_sequence);
  append(out, data);
  if (with_checksum) {
    // The sum includes the two zero bytes that hold the checksum's place. They add nothing, so it
    // equals the sum of the data alone, which is what unpack_coding_unit computes.
    const uint16_t checksum = checksum_of(ByteView(out).subspan(checksum_at));
    out[checksum_at] = static_cast<uint8_t>(checksum);
    out[checksum_at + 1] = static_cast<uint8_t>(checksum >> 8);
  }
}

std::optional<ByteView> unpack_coding_unit(ByteView unit, bool with_checksum) {
  ByteReader reader(unit);
  const auto length = reader.read<uint16_t>();
  std::optional<uint16_t> checksum;
  if (with_checksum) checksum = reader.read<uint16_t>();
  // A rebuilt unit may be padded to the length of its group's longest, so only the length field
  // tells where the data ends.
  const ByteView data = reader.take(length);
  if (data.empty()) {
    fec_error("[FEC] packet size erro!, size = %d, dec_pkt_size = %zu\n", length, unit.size());
    return std::nullopt;
  }
  if (!verify_fec_checksum(checksum, data)) return std::nullopt;
  return data;
}

}  // namespace plax
