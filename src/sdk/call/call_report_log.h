#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "sdk/cloud/call_statistics.h"
#include "sdk/cloud/report_records.h"

namespace plax {

// What a call keeps for its reports: the record of how it connected, the traffic samples that wait
// to be sent as one batch, and the waits before the call, which are told once. Thread-safe: one
// lock guards all of it.
class CallReportLog {
 public:
  // Samples are reported in batches of this many.
  static constexpr size_t kSamplesPerReport = 30;

  // When the application asked to join, how long the signalling took and when the call started, in
  // milliseconds; 0 for what is not known.
  void set_waits(int64_t join_ms, int64_t signalling_ms, int64_t start_ms);
  // Writes the waits into the first report that has them, then forgets them. `now_ms` measures the
  // time to connect.
  void take_waits(RxTxInfo& info, int64_t now_ms);

  // Changes the connection record and returns a copy of the result. `change` runs under the lock,
  // so it must not call back into this log.
  ConnectCommonInfo update_connect(const std::function<void(ConnectCommonInfo&)>& change);
  ConnectCommonInfo connect() const;

  // A full batch once `sample` completes one.
  std::optional<std::vector<RxTxSample>> add_sample(RxTxSample sample);
  // Whatever waits, at the end of the call; empty when nothing does.
  std::vector<RxTxSample> take_samples();

 private:
  mutable std::mutex mutex_;
  ConnectCommonInfo connect_;
  std::vector<RxTxSample> samples_;
  int64_t join_ms_ = 0;
  int64_t signalling_ms_ = 0;
  int64_t start_ms_ = 0;
};

}  // namespace plax
