#include "sdk/cloud/function_points.h"

#include <utility>

#include "base/sdk_log.h"
#include "base/time_util.h"
#include "sdk/cloud/report_manager.h"

namespace plax {

void FuncPtStatistic::OnFuncPoint(FunctionPoint point, int state) {
  const std::lock_guard lock(mutex_);
  const auto [known, first] = states_.try_emplace(point, state);
  if (!first && std::exchange(known->second, state) == state) return;
  // Half at a time, so that a flood moves each change once at most.
  if (pending_.size() == kMaxWaitingChanges) {
    if (!dropping_)
      log_error("{0} switch changes wait for a report, the oldest go", pending_.size());
    dropping_ = true;
    pending_.erase(pending_.begin(), pending_.begin() + kMaxWaitingChanges / 2);
  }
  pending_.push_back({point, state, time_ms_ftime()});
}

void FuncPtStatistic::Start() {
  const std::lock_guard lock(mutex_);
  states_.clear();
  pending_.clear();
  flush_timer_.Stop();
  flush_timer_.Start(ubrik::TimeDelta::FromMinutes(1), [this] { Flush(); });
}

void FuncPtStatistic::Flush() {
  const std::lock_guard lock(mutex_);
  dropping_ = false;
  if (!pending_.empty()) ReportMng::GetInstance()->ReportFuncPtInfo(std::exchange(pending_, {}));
}

void FuncPtStatistic::Stop() {
  flush_timer_.Stop();
  Flush();
  const std::lock_guard lock(mutex_);
  states_.clear();
}

}  // namespace plax
