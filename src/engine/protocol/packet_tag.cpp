/*
 * Turns the six-byte tag into bytes and back, and hands out tags with consecutive numbers while
 * counting them by type. Types beyond the counter array are not counted and read back as 0.
 */
#include "engine/protocol/packet_tag.h"

#include <cstring>

#include "net/marshal.h"

namespace plax {
namespace {

// The type may come from a peer, so it can lie outside the enumeration.
void count(auto& counters, TagType type) {
  if (const auto index = static_cast<size_t>(type); index < counters.size()) ++counters[index];
}

uint64_t count_of(const auto& counters, TagType type) {
  const auto index = static_cast<size_t>(type);
  return index < counters.size() ? counters[index].load() : 0;
}

}  // namespace

std::optional<TsnTag> TsnTag::parse(ByteView payload) {
  if (payload.size() < kSize) return std::nullopt;
  PPN::Unpack unpack(payload);
  // Braces evaluate their elements left to right, so the three pops follow the byte order of the
  // tag.
  return TsnTag{static_cast<TagType>(unpack.pop_uint8()), unpack.pop_uint32(), unpack.pop_uint8()};
}

std::optional<uint32_t> leading_tsn(ByteView payload) {
  constexpr size_t kTypeBytes = 1;
  if (payload.size() < kTypeBytes + sizeof(uint32_t)) return std::nullopt;
  uint32_t tsn;
  // The number starts at offset 1, so it is copied rather than read through a pointer that may be
  // misaligned.
  std::memcpy(&tsn, payload.data() + kTypeBytes, sizeof tsn);
  return tsn;
}

std::array<uint8_t, TsnTag::kSize> TsnTag::bytes() const {
  std::array<uint8_t, kSize> out{static_cast<uint8_t>(type), 0, 0, 0, 0, flag};
  std::memcpy(&out[1], &tsn, sizeof tsn);
  return out;
}

TsnTag PacketTsnAllocator::alloc(TagType type, uint8_t flag) {
  count(sent_, type);
  // The atomic increment gives concurrent callers different numbers; after 4294967295 comes 0.
  return {type, next_tsn_++, flag};
}

void PacketTsnAllocator::count_received(TagType type) {
  count(received_, type);
}

uint64_t PacketTsnAllocator::sent(TagType type) const {
  return count_of(sent_, type);
}

uint64_t PacketTsnAllocator::received(TagType type) const {
  return count_of(received_, type);
}

}  // namespace plax
