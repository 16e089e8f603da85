#include "service/arrival_feedback.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace plax::service {
namespace {

// A number further off than this means that the sender has started counting anew.
constexpr int kMaxSeqDistance = 4096;
constexpr int64_t kBaseTimeUnitUs = 64'000;
constexpr int64_t kDeltaUnitUs = 250;
constexpr size_t kSymbolsPerChunk = 7;

enum Symbol : uint8_t { kLost = 0, kSmallDelta = 1, kLargeDelta = 2 };

void append_big_endian(uint16_t value, Bytes& bytes) {
  bytes.push_back(static_cast<uint8_t>(value >> 8));
  bytes.push_back(static_cast<uint8_t>(value));
}

void append_chunks(const std::vector<Symbol>& symbols, Bytes& bytes) {
  for (size_t first = 0; first < symbols.size(); first += kSymbolsPerChunk) {
    uint16_t chunk = 0xC000;  // A vector of two-bit symbols.
    for (size_t i = 0; i < kSymbolsPerChunk && first + i < symbols.size(); ++i) {
      chunk |= symbols[first + i] << (12 - 2 * i);
    }
    append_big_endian(chunk, bytes);
  }
}

}  // namespace

void ArrivalFeedback::record(uint16_t transport_seq, int64_t arrival_us) {
  int distance = static_cast<int16_t>(transport_seq - base_seq_.value_or(transport_seq));
  if (!base_seq_ || std::abs(distance) > kMaxSeqDistance) {
    base_seq_ = transport_seq;
    arrivals_us_.clear();
    distance = 0;
  }
  if (distance >= 0) arrivals_us_.try_emplace(distance, arrival_us);
}

std::optional<TransportWideDeltaFB> ArrivalFeedback::take_report() {
  if (arrivals_us_.empty()) return std::nullopt;
  const int64_t base_time = arrivals_us_.begin()->second / kBaseTimeUnitUs;

  std::vector<Symbol> symbols(arrivals_us_.rbegin()->first + 1, kLost);
  Bytes deltas;
  // The time as the sender will rebuild it, so that rounding errors do not add up.
  int64_t reported_us = base_time * kBaseTimeUnitUs;
  for (const auto& [distance, arrival_us] : arrivals_us_) {
    using Range = std::numeric_limits<int16_t>;
    const int64_t delta =
        std::clamp<int64_t>((arrival_us - reported_us) / kDeltaUnitUs, Range::min(), Range::max());
    reported_us += delta * kDeltaUnitUs;
    if (delta >= 0 && delta <= 255) {
      symbols[distance] = kSmallDelta;
      deltas.push_back(static_cast<uint8_t>(delta));
    } else {
      symbols[distance] = kLargeDelta;
      append_big_endian(static_cast<uint16_t>(delta), deltas);
    }
  }

  TransportWideDeltaFB report;
  report.feedback_seq = report_count_++;
  report.base_time = static_cast<uint32_t>(base_time & 0xFF'FFFF);
  append_big_endian(*base_seq_, report.payload);
  append_big_endian(static_cast<uint16_t>(symbols.size()), report.payload);
  append_chunks(symbols, report.payload);
  report.payload.insert(report.payload.end(), deltas.begin(), deltas.end());

  *base_seq_ += static_cast<uint16_t>(symbols.size());
  arrivals_us_.clear();
  return report;
}

}  // namespace plax::service
