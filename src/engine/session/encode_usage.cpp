/*
 * Estimates encoder load for each stream from two inputs, the encode time of each frame and the
 * frame rates set. Both are collected under one mutex until check() combines them, feeds the
 * result to the stream's detector and returns the verdicts. Each check() then drops the encode
 * times and the rate history, but keeps the last weighted rate for periods in which no rate is
 * set.
 */
#include "engine/session/encode_usage.h"

#include <numeric>

#include "base/engine_log.h"

namespace plax {
namespace {

// Frame rates older than this say nothing about the encoder now.
constexpr int64_t kFrameRateHistoryMs = 10'000;
constexpr int32_t kHighUsagePercent = 70;

}  // namespace

std::optional<int64_t> mean_encode_ms(const std::vector<int64_t>& encode_ms) {
  if (encode_ms.empty()) return std::nullopt;
  return std::accumulate(encode_ms.begin(), encode_ms.end(), int64_t{0}) /
         static_cast<int64_t>(encode_ms.size());
}

std::optional<uint32_t> weighted_frame_rate(const std::map<int64_t, uint32_t>& rates,
                                            int64_t now_ms) {
  if (rates.empty()) return std::nullopt;
  // A lone rate counts in full, even if it was set at this very millisecond and its span is still
  // zero.
  if (rates.size() == 1) return rates.begin()->second;
  const int64_t span_ms = now_ms - rates.begin()->first;
  if (span_ms <= 0) return std::nullopt;
  int64_t weighted = 0;
  for (auto it = rates.begin(); it != rates.end(); ++it) {
    const auto next = std::next(it);
    const int64_t until_ms = next == rates.end() ? now_ms : next->first;
    // With 30 set at 0 ms, 15 at 2000 ms and now at 5000 ms, the sum is 2000 * 30 + 3000 * 15 =
    // 105000, and over 5000 ms that gives 21.
    weighted += (until_ms - it->first) * it->second;
  }
  return static_cast<uint32_t>(weighted / span_ms);
}

void EncodeUsage::add_stream(uint32_t ssrc) {
  const std::lock_guard lock(mutex_);
  detectors_.insert_or_assign(ssrc, OveruseFrameDetector());
}

void EncodeUsage::remove_stream(uint32_t ssrc) {
  const std::lock_guard lock(mutex_);
  detectors_.erase(ssrc);
  // The collected figures go with the detector, so that a stream published again under this ssrc
  // doesn't inherit an old frame rate.
  encode_ms_.erase(ssrc);
  rates_.erase(ssrc);
  frame_rates_.erase(ssrc);
}

void EncodeUsage::on_frame(uint32_t ssrc, int64_t encode_ms) {
  const std::lock_guard lock(mutex_);
  encode_ms_[ssrc].push_back(encode_ms);
}

void EncodeUsage::on_frame_rate(uint32_t ssrc, uint32_t fps, int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  auto& history = rates_[ssrc];
  std::erase_if(history,
                [now_ms](const auto& rate) { return now_ms - rate.first > kFrameRateHistoryMs; });
  // Two rates set within the same millisecond leave only the later one.
  history[now_ms] = fps;
}

void EncodeUsage::on_stream_adapted(uint32_t ssrc) {
  const std::lock_guard lock(mutex_);
  if (const auto found = detectors_.find(ssrc); found != detectors_.end()) {
    found->second.mark_overuse();
  }
}

std::vector<EncodeUsage::Verdict> EncodeUsage::check(int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  for (const auto& [ssrc, history] : rates_) {
    // When no mean can be formed, the former rate stays in force.
    if (const auto fps = weighted_frame_rate(history, now_ms)) frame_rates_[ssrc] = *fps;
  }
  rates_.clear();
  std::vector<Verdict> verdicts;
  for (auto& [ssrc, detector] : detectors_) {
    const auto encode_ms = encode_ms_.find(ssrc);
    const auto fps = frame_rates_.find(ssrc);
    // A stream that encoded no frame in this period, or never had a rate, is skipped, and its
    // detector isn't called.
    if (encode_ms == encode_ms_.end() || fps == frame_rates_.end()) continue;
    const auto mean_ms = mean_encode_ms(encode_ms->second);
    if (!mean_ms) continue;
    // Milliseconds a frame, times frames a second, as a share of a second.
    const auto usage = static_cast<int32_t>(int64_t{fps->second} * *mean_ms / 10);
    // At 30 frames a second a mean of 25 ms gives 30 * 25 / 10 = 75 percent and this warning,
    // while 20 ms gives 60. The warning doesn't decide the verdict: the detector sees the usage
    // either way.
    if (usage > kHighUsagePercent) {
      ELOG(kWarning,
           "[VOIP]SetEncodeUsage, encode usage is too high: encode usage percent = %d, encode "
           "time = %d, set framerate = %d",
           usage, static_cast<int>(*mean_ms), static_cast<int>(fps->second));
    }
    if (const auto state = detector.CheckForOveruse(ssrc, usage, now_ms)) {
      verdicts.push_back({ssrc, *state, usage});
    }
  }
  encode_ms_.clear();
  return verdicts;
}

}  // namespace plax
