/*
 * Writes and reads packets field by field. Pack appends to a buffer and throws when that cannot
 * grow, while Unpack moves the start of its view past each value it takes. Fixed-size integers are
 * read in the machine's own byte order. Variable strings carry a 16-bit length, and PROPERTIES is
 * a 32-bit count followed by keys and values in turn.
 */
#include "net/marshal.h"

#include <array>
#include <cstring>
#include <limits>
#include <ostream>

#include "base/engine_log.h"
#include "base/immortal.h"

namespace PPN {

Pack& Pack::push(plax::ByteView bytes) {
  if (!buffer_.append(bytes)) throw PackError("append buffer overflow");
  return *this;
}

Pack& Pack::push_varstr(plax::ByteView bytes) {
  // Tested before anything is written, since the cast would turn a length of 65536 into 0.
  if (bytes.size() > std::numeric_limits<uint16_t>::max())
    throw PackError("push_varstr: varstr too big");
  return push_uint16(static_cast<uint16_t>(bytes.size())).push(bytes);
}

size_t Pack::replace_uint16(size_t position, uint16_t value) {
  const auto bytes = std::bit_cast<std::array<uint8_t, 2>>(value);
  // The first test keeps the subtraction from wrapping. With 10 bytes held, position 9 has room
  // for only one, so the last byte is cut off and both are appended, making 11.
  if (position < buffer_.size() && buffer_.size() - position >= bytes.size()) {
    std::memcpy(buffer_.data() + position, bytes.data(), bytes.size());
  } else {
    buffer_.truncate(position);
    if (!buffer_.append(bytes)) throw PackError("replace buffer overflow");
  }
  return position + bytes.size();
}

template <typename Integer>
Integer Unpack::pop(const char* error) {
  Integer value;
  if (size() < sizeof value) throw UnpackError(error);
  // Copied, because a value in a packet need not be aligned for its type.
  std::memcpy(&value, data(), sizeof value);
  rest_ = rest_.subspan(sizeof value);
  return value;
}

uint8_t Unpack::pop_uint8() {
  return pop<uint8_t>("pop_uint8: not enough data");
}
uint16_t Unpack::pop_uint16() {
  return pop<uint16_t>("pop_uint16: not enough data");
}
uint32_t Unpack::pop_uint32() {
  return pop<uint32_t>("pop_uint32: not enough data");
}
uint64_t Unpack::pop_uint64() {
  return pop<uint64_t>("pop_uint64: not enough data");
}

const uint8_t* Unpack::pop_fetch_ptr(size_t count) {
  // Unlike the integer reads, a shortage here gives null and takes nothing; callers must test for
  // it.
  if (size() < count) {
    ELOG(kError, "[VOIP] UnpackError, pop_fetch_ptr: not enough data, m_size = %zu, k = %zu",
         size(), count);
    return nullptr;
  }
  const uint8_t* start = data();
  rest_ = rest_.subspan(count);
  return start;
}

plax::ByteView Unpack::pop_varbytes() {
  const size_t count = pop_uint16();
  // The view points into the packet and copies nothing. When the data falls short it is empty,
  // though the length has been taken.
  const uint8_t* start = pop_fetch_ptr(count);
  return {start, start ? count : 0};
}

std::string Unpack::pop_varstr() {
  const auto text = pop_varbytes();
  return {text.begin(), text.end()};
}

std::string Unpack::pop_fetch_str(size_t count) {
  const uint8_t* start = pop_fetch_ptr(count);
  // Null with a count of 0 is no shortage: an empty view may have no data pointer.
  if (!start && count > 0) throw std::out_of_range("invalid string position");
  return {start, start + count};
}

std::ostream& Marshallable::trace(std::ostream& out) const {
  return out << "trace Marshallable [ not immplement ]";
}

void PROPERTIES::marshal(Pack& pack) const {
  pack.push_uint32(static_cast<uint32_t>(entries.size()));
  for (const auto& [key, value] : entries) pack.push_varstr(key).push_varstr(value);
}

void PROPERTIES::unmarshal(Unpack& unpack) {
  entries.clear();
  for (uint32_t count = unpack.pop_uint32(); count > 0; --count) {
    // Read in a statement of its own, because C++ does not fix the order in which arguments are
    // evaluated and the value could be read first.
    std::string key = unpack.pop_varstr();
    set(std::move(key), unpack.pop_varstr());
  }
}

const std::string& PROPERTIES::get(std::string_view key) const {
  // Returning a reference needs a string that outlives the call, so all missing keys share this
  // one.
  static const plax::Immortal<std::string> absent;
  const auto entry = entries.find(key);
  return entry == entries.end() ? *absent : entry->second;
}

}  // namespace PPN
