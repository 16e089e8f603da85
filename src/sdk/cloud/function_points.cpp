#include "sdk/cloud/function_points.h"

#include <utility>

#include "base/time_util.h"
#include "sdk/cloud/report_manager.h"

namespace plax {

void FuncPtStatistic::OnFuncPoint(FunctionPoint point, int state) {
  const std::lock_guard lock(mutex_);
  const auto [known, first] = states_.try_emplace(point, state);
  if (first || std::exchange(known->second, state) != state)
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
  if (!pending_.empty()) ReportMng::GetInstance()->ReportFuncPtInfo(std::exchange(pending_, {}));
}

void FuncPtStatistic::Stop() {
  flush_timer_.Stop();
  Flush();
  const std::lock_guard lock(mutex_);
  states_.clear();
}

}  // namespace plax
