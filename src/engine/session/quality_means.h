// The call-long means of the receive figures handed out in a two-party call, which the engine
// asks for when the call ends. Not thread-safe: the statistics lock guards it.
#pragma once

#include <array>
#include <cstdint>

#include "plax/engine_types.hpp"

namespace plax {

class QualityMeans {
 public:
  // `report` holds the member's own loss figures, not the downstream's.
  void add(const RxReportInfo& report) {
    const std::array<int32_t, kKeys.size()> values = {report.video_fec_recovery_percent,
                                                      report.video_redundancy_percent,
                                                      report.video_min_fec_k,
                                                      report.video_max_unrecovered,
                                                      report.key_frame_attempts,
                                                      report.video_loss_percent,
                                                      report.audio_loss_percent};
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i] < 0) continue;  // "No value" is left out of the mean.
      sums_[i].sum += values[i];
      ++sums_[i].count;
    }
  }

  // Every key; -1 where nothing above 0 was added.
  void fill(QualityReport& report) const {
    for (size_t i = 0; i < kKeys.size(); ++i) {
      const Sum& mean = sums_[i];
      report[kKeys[i]] = mean.sum >= 1 && mean.count >= 1
                             ? static_cast<int32_t>(mean.sum / mean.count)
                             : int32_t{-1};
    }
  }

 private:
  static constexpr std::array<const char*, 7> kKeys = {"vfrr",   "vrr", "vfkm", "vnrgm",
                                                       "vIbrsm", "vlr", "alr"};
  struct Sum {
    int64_t sum = 0;
    int32_t count = 0;
  };
  std::array<Sum, kKeys.size()> sums_{};
};

}  // namespace plax
