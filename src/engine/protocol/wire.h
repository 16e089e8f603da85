// Lets a message state its wire layout once, for both directions:
//
//   struct Example : wire::Message<Example> {
//     static void layout(auto& m, auto& io) {
//       io(m.code, m.text);
//       io(wire::word<uint16_t>(wire::bits<4>(m.kind), wire::bits<1>(m.last)));
//     }
//   };
//
// Integers and enums go little-endian in their own width, texts and byte strings behind a u16
// length, lists and maps behind a u32 count. Reading throws PPN::UnpackError when data is missing;
// bytes from outside are read with parse(), which turns that into nothing.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/bytes.h"
#include "net/marshal.h"

namespace plax::wire {

template <typename T>
concept Scalar = std::integral<T> || std::is_enum_v<T>;

// A field of a packed word. A value that is too wide is cut.
template <int Width, typename T>
struct Bits {
  static constexpr int kWidth = Width;
  static constexpr uint64_t kMask = (uint64_t{1} << Width) - 1;

  uint64_t get() const { return static_cast<uint64_t>(value) & kMask; }
  void set(uint64_t word) const { value = static_cast<T>(word & kMask); }

  T& value;
};

// Bits that are written as zero and not read.
template <int Width>
struct Unused {
  static constexpr int kWidth = Width;

  uint64_t get() const { return 0; }
  void set(uint64_t) const {}
};

template <typename Integer, typename... Fields>
struct Word {
  static_assert((Fields::kWidth + ...) <= 8 * sizeof(Integer));
  std::tuple<Fields...> fields;
};

template <int Width, typename T>
Bits<Width, T> bits(T& value) {
  return {value};
}

// Packs fields into one integer, the first in the least significant bits.
template <typename Integer, typename... Fields>
Word<Integer, Fields...> word(Fields... fields) {
  return {{fields...}};
}

// A whole integer that is written as zero and not read.
template <typename Integer>
auto zero() {
  return word<Integer>(Unused<1>{});
}

class Writer {
 public:
  explicit Writer(PPN::Pack& pack) : pack_(pack) {}

  void operator()(const auto&... fields) { (write(fields), ...); }

 private:
  void write(Scalar auto value) { pack_.push(&value, sizeof value); }
  void write(const std::string& text) { pack_.push_varstr(text); }
  void write(const Bytes& bytes) { pack_.push_varstr(bytes); }
  void write(const PPN::Marshallable& message) { message.marshal(pack_); }

  template <typename T>
  void write(const std::vector<T>& list) {
    write(static_cast<uint32_t>(list.size()));
    for (const T& item : list) write(item);
  }

  template <typename Key, typename Value>
  void write(const std::map<Key, Value>& map) {
    write(static_cast<uint32_t>(map.size()));
    for (const auto& [key, value] : map) (*this)(key, value);
  }

  template <typename Integer, typename... Fields>
  void write(const Word<Integer, Fields...>& packed) {
    uint64_t value = 0;
    int shift = 0;
    std::apply(
        [&](auto... field) { ((value |= field.get() << shift, shift += field.kWidth), ...); },
        packed.fields);
    write(static_cast<Integer>(value));
  }

  PPN::Pack& pack_;
};

class Reader {
 public:
  explicit Reader(PPN::Unpack& unpack) : unpack_(unpack) {}

  void operator()(auto&&... fields) { (read(fields), ...); }

 private:
  template <Scalar T>
  void read(T& value) {
    if constexpr (sizeof(T) == 1) value = static_cast<T>(unpack_.pop_uint8());
    if constexpr (sizeof(T) == 2) value = static_cast<T>(unpack_.pop_uint16());
    if constexpr (sizeof(T) == 4) value = static_cast<T>(unpack_.pop_uint32());
    if constexpr (sizeof(T) == 8) value = static_cast<T>(unpack_.pop_uint64());
  }
  void read(std::string& text) { text = text_view(pop_text()); }
  void read(Bytes& bytes) { bytes = to_bytes(pop_text()); }
  void read(PPN::Marshallable& message) { message.unmarshal(unpack_); }
  void read(PPN::PROPERTIES& props) { read(props.entries); }

  // The count comes from outside, so containers grow only as their items prove to be there.
  template <typename T>
  void read(std::vector<T>& list) {
    list.clear();
    for (uint32_t left = unpack_.pop_uint32(); left > 0; --left) read(list.emplace_back());
  }

  template <typename Key, typename Value, typename Less>
  void read(std::map<Key, Value, Less>& map) {
    map.clear();
    for (uint32_t left = unpack_.pop_uint32(); left > 0; --left) {
      Key key{};
      read(key);
      read(map[key]);
    }
  }

  template <typename Integer, typename... Fields>
  void read(Word<Integer, Fields...>& packed) {
    Integer stored = 0;
    read(stored);
    uint64_t value = stored;
    std::apply([&](auto... field) { ((field.set(value), value >>= field.kWidth), ...); },
               packed.fields);
  }

  // Unlike Unpack::pop_varstr this refuses a cut text, whose bytes would otherwise be taken for the
  // fields behind it.
  ByteView pop_text() {
    const size_t size = unpack_.pop_uint16();
    if (size > unpack_.size()) throw PPN::UnpackError("pop_varstr: not enough data");
    return {unpack_.pop_fetch_ptr(size), size};
  }

  PPN::Unpack& unpack_;
};

template <typename Derived>
struct Message : PPN::Marshallable {
  void marshal(PPN::Pack& pack) const override {
    Writer writer(pack);
    Derived::layout(static_cast<const Derived&>(*this), writer);
  }
  void unmarshal(PPN::Unpack& unpack) override {
    Reader reader(unpack);
    Derived::layout(static_cast<Derived&>(*this), reader);
  }
};

template <typename T>
T read(PPN::Unpack& unpack) {
  T message;
  message.unmarshal(unpack);
  return message;
}

// Messages that lie in a row at the start of `bytes`, one as itself and several as a tuple;
// nothing when data is missing. Bytes behind them are left alone.
template <typename... Messages>
  requires(sizeof...(Messages) > 0)
auto parse(ByteView bytes) {
  using Parsed =
      std::conditional_t<sizeof...(Messages) == 1, std::tuple_element_t<0, std::tuple<Messages...>>,
                         std::tuple<Messages...>>;
  std::optional<Parsed> parsed;
  try {
    PPN::Unpack unpack(bytes);
    // Braced, so that the messages are read in their order.
    parsed.emplace(Parsed{read<Messages>(unpack)...});
  } catch (const PPN::UnpackError&) {
    parsed.reset();
  }
  return parsed;
}

// Session and live datagrams both begin with their own length as a u16. These build one, from a
// message or from raw bytes, and test one.
Bytes make_datagram(const PPN::Marshallable& header, const PPN::Marshallable& body);
Bytes make_datagram(const PPN::Marshallable& header, ByteView body);
bool has_own_length(ByteView datagram, size_t min_size);

}  // namespace plax::wire
