// The encoding of every engine packet: integers are little-endian and unaligned, a text is a u16
// length and that many bytes, and a nested message is written in place. Nothing here is
// thread-safe; these objects are meant to be locals.
#pragma once

#include <bit>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "net/block_buffer.h"

namespace PPN {

static_assert(std::endian::native == std::endian::little, "integers are copied as they lie");

struct PacketError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct PackError : PacketError {
  using PacketError::PacketError;
};
struct UnpackError : PacketError {
  using PacketError::PacketError;
};

using BlockBuffer = plax::BasicBlockBuffer<16384>;

// Appends to a buffer, which must outlive it. Every failure is a PackError.
class Pack {
 public:
  explicit Pack(BlockBuffer& buffer) : buffer_(buffer), offset_(buffer.size()) {}

  Pack& push(plax::ByteView bytes);
  Pack& push(const void* data, size_t size) {
    return push({static_cast<const uint8_t*>(data), size});
  }
  Pack& push_uint8(uint8_t value) { return push(&value, sizeof value); }
  Pack& push_uint16(uint16_t value) { return push(&value, sizeof value); }
  Pack& push_uint32(uint32_t value) { return push(&value, sizeof value); }
  Pack& push_uint64(uint64_t value) { return push(&value, sizeof value); }
  // At most 65535 bytes; a longer text writes nothing.
  Pack& push_varstr(plax::ByteView bytes);
  Pack& push_varstr(std::string_view text) { return push_varstr(plax::byte_view(text)); }

  // Overwrites two bytes at `position`, counted from the start of the buffer; at or past the end,
  // appends them. Returns position + 2.
  size_t replace_uint16(size_t position, uint16_t value);

  // The buffer's size when this writer was made. The accessors below cover what follows it.
  size_t offset() const { return offset_; }
  const uint8_t* data() const { return buffer_.data() + offset_; }
  size_t size() const { return buffer_.size() - offset_; }
  plax::ByteView bytes() const { return {data(), size()}; }

 private:
  BlockBuffer& buffer_;
  size_t offset_;
};

// Reads from bytes that must outlive it. A read that fails consumes nothing.
class Unpack {
 public:
  explicit Unpack(plax::ByteView bytes) : rest_(bytes) {}
  Unpack(const void* data, size_t size) : rest_(static_cast<const uint8_t*>(data), size) {}

  // These throw UnpackError when too few bytes remain.
  uint8_t pop_uint8();
  uint16_t pop_uint16();
  uint32_t pop_uint32();
  uint64_t pop_uint64();

  // A missing length throws UnpackError, but a truncated body only logs and reads as empty, leaving
  // the body unread: message handlers test for the empty text.
  std::string pop_varstr();
  // The same without a copy.
  plax::ByteView pop_varbytes();

  // Skips `count` bytes and returns their start; logs and returns null when fewer remain.
  const uint8_t* pop_fetch_ptr(size_t count);
  // Logs and throws std::out_of_range when fewer than `count` bytes remain.
  std::string pop_fetch_str(size_t count);

  // What has not been read yet.
  const uint8_t* data() const { return rest_.data(); }
  size_t size() const { return rest_.size(); }
  bool empty() const { return rest_.empty(); }
  plax::ByteView bytes() const { return rest_; }

 private:
  template <typename Integer>
  Integer pop(const char* error);

  plax::ByteView rest_;
};

struct Marshallable {
  virtual ~Marshallable() = default;
  virtual void marshal(Pack& pack) const = 0;
  virtual void unmarshal(Unpack& unpack) = 0;
  virtual std::ostream& trace(std::ostream& out) const;
};

// A map of texts. On the wire: a u32 count, then key and value texts in ascending key order.
struct PROPERTIES : Marshallable {
  void marshal(Pack& pack) const override;
  void unmarshal(Unpack& unpack) override;

  // Empty when the key is absent.
  const std::string& get(std::string_view key) const;
  bool has(std::string_view key) const { return entries.contains(key); }
  void set(std::string key, std::string value) {
    entries.insert_or_assign(std::move(key), std::move(value));
  }

  bool operator==(const PROPERTIES& other) const { return entries == other.entries; }

  std::map<std::string, std::string, std::less<>> entries;
};

// The wire form of one or more messages in a row.
template <typename... Messages>
plax::Bytes serialize(const Messages&... messages) {
  BlockBuffer buffer;
  Pack pack(buffer);
  (messages.marshal(pack), ...);
  return plax::to_bytes(pack.bytes());
}

}  // namespace PPN
