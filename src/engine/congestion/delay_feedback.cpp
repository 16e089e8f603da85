/*
 * Converts between a list of packet statuses and the bytes of a report. Both directions work
 * through symbols: a symbol says how many bytes a packet's delta takes, so the chunks must be
 * known before the deltas can be read. To write a report, call `SetBase` on an empty one, add
 * packets in rising order of sequence, then call `Build`. `Parse` goes the other way and yields
 * nothing if any part it needs is cut short.
 */
#include "engine/congestion/delay_feedback.h"

#include <algorithm>
#include <span>
#include <utility>

namespace plax {
namespace {

// A symbol is the size of the packet's delta in bytes.
using Symbol = uint8_t;
using Symbols = std::span<const Symbol>;
constexpr Symbol kMissing = 0;
constexpr Symbol kSmallDelta = 1;
constexpr Symbol kLargeDelta = 2;

// A chunk with the top bit clear is a run: two bits of symbol, then 13 bits of length, at most
// 8,191. With the top bit set it is a vector of 14 one-bit or 7 two-bit symbols, as `kTwoBitFlag`
// tells.
constexpr size_t kMaxRun = 0x1FFF;
constexpr int kRunSymbolShift = 13;
constexpr uint16_t kVectorFlag = 0x8000;
constexpr uint16_t kTwoBitFlag = 0x4000;
constexpr size_t kVectorBits = 14;

Symbol symbol_of(PLAX_delayFeedback::Status status) {
  if (!status) return kMissing;
  // One byte holds 0 to 255 ticks, up to 63.75 ms. A longer or negative delta takes two.
  return std::in_range<uint8_t>(*status) ? kSmallDelta : kLargeDelta;
}

void put_u16(Bytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Takes a big-endian number of `size` bytes off the front.
std::optional<uint16_t> take(ByteView& bytes, size_t size) {
  // On failure `bytes` is left as it was. A `size` of 0 succeeds and takes nothing, which `Parse`
  // relies on for missing packets.
  if (bytes.size() < size) return std::nullopt;
  uint16_t value = 0;
  for (uint8_t byte : bytes.first(size)) value = static_cast<uint16_t>(value << 8 | byte);
  bytes = bytes.subspan(size);
  return value;
}

// Writes one chunk for the front of `symbols` and returns how many it covers.
size_t put_chunk(Bytes& out, Symbols symbols) {
  // `symbols` must not be empty. At least one symbol is then covered, so the loop in `Build` ends.
  const Symbol first = symbols.front();
  size_t run = 1;
  while (run < std::min(symbols.size(), kMaxRun) && symbols[run] == first) ++run;

  const Symbols ahead = symbols.first(std::min(symbols.size(), kVectorBits));
  const auto small_count =
      static_cast<size_t>(std::ranges::find(ahead, kLargeDelta) - ahead.begin());
  // One-bit symbols can't express a large delta, and they pay off only when more than the 7
  // symbols of a two-bit vector lie ahead.
  const bool one_bit = small_count == ahead.size() && ahead.size() > kVectorBits / 2;
  const size_t width = one_bit ? 1 : 2;
  const size_t count = std::min(symbols.size(), kVectorBits / width);

  // A run that is followed by further small symbols is held back in the hope of a one-bit vector.
  // When a large delta then spoils that hope, only a two-bit vector's worth is written.
  if (run >= count && run >= small_count) {
    // Twenty small deltas become 0x2000 | 20 = 0x2014. The cap on `run` keeps the length out of
    // the symbol's bits.
    put_u16(out, static_cast<size_t>(first) << kRunSymbolShift | run);
    return run;
  }
  size_t chunk = one_bit ? kVectorFlag : kVectorFlag | kTwoBitFlag;
  // Symbols fill the vector from the top: small, small, missing at the end of a report give
  // 0xD400. Unused low bits stay 0, and the reader ignores them because it knows the status count.
  for (size_t i = 0; i < count; ++i) chunk |= size_t{symbols[i]} << (kVectorBits - width * (i + 1));
  put_u16(out, chunk);
  return count;
}

// How many of the `remaining` statuses a chunk covers.
size_t chunk_size(uint16_t chunk, size_t remaining) {
  // A run of length 0 covers nothing, yet `Parse` still comes to an end, since each chunk uses up
  // two bytes.
  if ((chunk & kVectorFlag) == 0) return std::min<size_t>(chunk & kMaxRun, remaining);
  return std::min((chunk & kTwoBitFlag) != 0 ? kVectorBits / 2 : kVectorBits, remaining);
}

void expand_chunk(uint16_t chunk, size_t remaining, std::vector<Symbol>& symbols) {
  if ((chunk & kVectorFlag) == 0) {
    symbols.insert(symbols.end(), std::min(chunk & kMaxRun, remaining),
                   static_cast<Symbol>(chunk >> kRunSymbolShift));
    return;
  }
  const size_t width = (chunk & kTwoBitFlag) != 0 ? 2 : 1;
  for (size_t i = 0; i < std::min(kVectorBits / width, remaining); ++i) {
    // The mask strips the flags and the earlier symbols: 0xD400 >> 12 is 0xD, and its low two bits
    // give 1.
    symbols.push_back(
        static_cast<Symbol>(chunk >> (kVectorBits - width * (i + 1)) & ((1 << width) - 1)));
  }
}

}  // namespace

std::optional<PLAX_delayFeedback> PLAX_delayFeedback::Parse(ByteView payload, size_t max_statuses) {
  const auto base_sequence = take(payload, 2);
  const auto count = take(payload, 2);
  if (!base_sequence || !count) return std::nullopt;

  // Every chunk is read, since the deltas follow the last one, but only the statuses kept are
  // expanded.
  const size_t kept = std::min<size_t>(*count, max_statuses);
  std::vector<Symbol> symbols;
  for (size_t covered = 0; covered < *count;) {
    const auto chunk = take(payload, 2);
    if (!chunk) return std::nullopt;
    const size_t size = chunk_size(*chunk, *count - covered);
    if (covered < kept) expand_chunk(*chunk, std::min(size, kept - covered), symbols);
    covered += size;
  }

  PLAX_delayFeedback report;
  report.base_sequence_ = *base_sequence;
  for (Symbol symbol : symbols) {
    // Two bits can also hold 3, which is no known delta size.
    if (symbol > kLargeDelta) return std::nullopt;
    const auto delta = take(payload, symbol);
    if (!delta) return std::nullopt;
    report.statuses_.emplace_back();
    // A one-byte delta stays non-negative, while two bytes are read as two's complement, so 0xFFFF
    // is -1 tick.
    if (symbol != kMissing) report.statuses_.back() = static_cast<int16_t>(*delta);
  }
  return report;
}

std::optional<uint16_t> PLAX_delayFeedback::BaseSequenceOf(ByteView payload) {
  return take(payload, 2);
}

uint32_t PLAX_delayFeedback::ToBaseTime(int64_t time_us) {
  // The result wraps about every 12 days; `unwrap_base_time_us` allows for that on the other end.
  return static_cast<uint32_t>(time_us / kBaseTimeUnitUs) & ((1u << kBaseTimeBits) - 1);
}

void PLAX_delayFeedback::SetBase(uint16_t sequence, int64_t time_us) {
  base_sequence_ = sequence;
  // Rounded down just as `ToBaseTime` does, so that both ends count the first delta from the same
  // instant.
  last_time_us_ = time_us - time_us % kBaseTimeUnitUs;
}

bool PLAX_delayFeedback::AddReceivedPacket(uint16_t sequence, int64_t time_us) {
  const int64_t delta_us = time_us - last_time_us_;
  // Rounds to the nearest tick, in either direction: 380 us become 2 ticks, -130 us become -1.
  const int64_t ticks = (delta_us + (delta_us < 0 ? -kTickUs : kTickUs) / 2) / kTickUs;
  // In an empty report this is the number before the base, so the base itself is one step ahead.
  const auto last_covered = static_cast<uint16_t>(base_sequence_ + statuses_.size() - 1);
  const auto step = static_cast<uint16_t>(sequence - last_covered);
  // Order is judged modulo 65,536: after 65,535, number 2 is 3 steps newer. At exactly half the
  // range the larger number counts as newer.
  const bool newer = step == 0x8000 ? sequence > last_covered : step != 0 && step < 0x8000;
  if (!std::in_range<int16_t>(ticks) || !newer || statuses_.size() + step > kMaxStatusCount) {
    return false;
  }
  // Skipped numbers become empty statuses, that is, missing packets: after 10, adding 13 marks 11
  // and 12 as missing.
  statuses_.resize(statuses_.size() + step);
  statuses_.back() = static_cast<int16_t>(ticks);
  // Advancing by the rounded ticks rather than to `time_us` keeps rounding errors from adding up,
  // since the reader sums the same ticks.
  last_time_us_ += ticks * kTickUs;
  return true;
}

Bytes PLAX_delayFeedback::Build() const {
  Bytes out;
  put_u16(out, base_sequence_);
  put_u16(out, statuses_.size());

  std::vector<Symbol> symbols(statuses_.size());
  std::ranges::transform(statuses_, symbols.begin(), symbol_of);
  for (Symbols rest = symbols; !rest.empty();) rest = rest.subspan(put_chunk(out, rest));

  for (const Status& status : statuses_) {
    const Symbol symbol = symbol_of(status);
    if (symbol == kSmallDelta) out.push_back(static_cast<uint8_t>(*status));
    if (symbol == kLargeDelta) put_u16(out, static_cast<uint16_t>(*status));
  }
  return out;
}

}  // namespace plax
