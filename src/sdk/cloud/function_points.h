#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

#include "base/singleton.h"
#include "base/thread/repeat_timer.h"
#include "sdk/cloud/report_records.h"

namespace plax {

// Collects the timed changes of a few switches during a call, and reports them once a minute and at
// the call's end. Thread-safe.
//
// A host may flip a switch far more often than a person does. At most kMaxWaitingChanges wait for
// the next report; one more makes the older half go, so that the latest state is always reported
// and the collection and the report stay small.
class FuncPtStatistic : public ubrik::Singleton<FuncPtStatistic> {
 public:
  // Far more than a person makes in a minute.
  static constexpr size_t kMaxWaitingChanges = 2048;

  ~FuncPtStatistic() { Stop(); }

  // Repeating a state is not a change.
  void OnFuncPoint(FunctionPoint point, int state);

  // Drops what was recorded between calls. The calling thread's loop runs the periodic report.
  void Start();
  void Flush();
  void Stop();

 private:
  std::mutex mutex_;
  std::map<FunctionPoint, int> states_;
  std::vector<FuncPtInfo> pending_;
  bool dropping_ = false;    // Since the last report, once logged.
  RepeatTimer flush_timer_;  // Last, so that a running flush ends before the rest goes.
};

}  // namespace plax
