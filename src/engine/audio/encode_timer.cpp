/*
 * Reduces the encoding times to one mean per interval and logs the collected means together; both
 * intervals are checked only when a time is added.
 */
#include "engine/audio/encode_timer.h"

#include <string>
#include <utility>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kAverageIntervalMs = 2000;
constexpr int64_t kLogIntervalMs = 60000;
constexpr size_t kLoggedGroup = 10;

}  // namespace

void AudioEncodeTimer::add(int64_t started_ms, int64_t now_ms) {
  durations_ms_.add(static_cast<int>(now_ms - started_ms));
  if (now_ms - averaged_at_ms_ > kAverageIntervalMs) {
    averages_ms_.push_back(std::exchange(durations_ms_, {}).mean());
    averaged_at_ms_ = now_ms;
  }
  if (now_ms - logged_at_ms_ <= kLogIntervalMs) return;

  std::string fields;
  // Only full groups of ten are logged: of 27 averages the first 20 appear, and the other 7 are
  // dropped by the clear below.
  for (size_t i = 0; i < averages_ms_.size() / kLoggedGroup * kLoggedGroup; ++i)
    fields += " " + std::to_string(averages_ms_[i]);
  if (!fields.empty()) ELOG(kInfo, "[VOIP], avg_audio_encode_time:%s", fields.c_str());
  averages_ms_.clear();
  logged_at_ms_ = now_ms;
}

}  // namespace plax
