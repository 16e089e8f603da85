/*
 * Gathers what the call's reports need under one lock. Waits and samples are handed out once and
 * cleared in the same step, so two callers cannot report the same ones.
 */
#include "sdk/call/call_report_log.h"

#include <utility>

namespace plax {

void CallReportLog::set_waits(int64_t join_ms, int64_t signalling_ms, int64_t start_ms) {
  std::lock_guard lock(mutex_);
  join_ms_ = join_ms;
  signalling_ms_ = signalling_ms;
  start_ms_ = start_ms;
}

// A known signalling time wins over one worked out from the join. With join 1000, signalling 0,
// start 1800 and now 2500, the report gets 800 ms of signalling and 700 ms to connect. Fields
// without a known wait are left untouched.
void CallReportLog::take_waits(RxTxInfo& info, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  if (signalling_ms_ > 0) {
    info.signalling_time_ms = signalling_ms_;
    signalling_ms_ = 0;
    join_ms_ = 0;
  } else if (join_ms_ > 0 && start_ms_ > 0) {
    info.signalling_time_ms = start_ms_ - join_ms_;
    join_ms_ = 0;
  }
  if (start_ms_ > 0) {
    info.connect_time_ms = now_ms - start_ms_;
    start_ms_ = 0;
  }
}

ConnectCommonInfo CallReportLog::update_connect(
    const std::function<void(ConnectCommonInfo&)>& change) {
  std::lock_guard lock(mutex_);
  change(connect_);
  return connect_;
}

ConnectCommonInfo CallReportLog::connect() const {
  std::lock_guard lock(mutex_);
  return connect_;
}

std::optional<std::vector<RxTxSample>> CallReportLog::add_sample(RxTxSample sample) {
  std::lock_guard lock(mutex_);
  samples_.push_back(std::move(sample));
  if (samples_.size() < kSamplesPerReport) return std::nullopt;
  return std::exchange(samples_, {});
}

std::vector<RxTxSample> CallReportLog::take_samples() {
  std::lock_guard lock(mutex_);
  return std::exchange(samples_, {});
}

}  // namespace plax
