// How many packet durations pass between two arrivals, as probabilities (Q30) that slowly forget.
#pragma once

#include <array>
#include <cstdint>

namespace plax::neteq {

class IatHistogram {
 public:
  static constexpr int kMaxIat = 64;
  static constexpr int32_t kCertain = 1 << 30;

  // Each bin starts half as likely as the one before. The first `add` replaces all of that.
  IatHistogram();

  void add(int iat_packets);
  // The smallest time, at least 1, that is exceeded with at most this probability.
  int upper_quantile(int32_t probability_q30) const;
  // How far the mean lies from one packet duration, in parts per million.
  int mean_deviation_ppm() const;

 private:
  void restore_sum();

  std::array<int32_t, kMaxIat + 1> bins_{};
  int forgetting_q15_ = 0;
};

}  // namespace plax::neteq
