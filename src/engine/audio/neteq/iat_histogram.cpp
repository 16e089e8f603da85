#include "engine/audio/neteq/iat_histogram.h"

#include <algorithm>
#include <numeric>

namespace plax::neteq {
namespace {

constexpr int kSteadyForgettingQ15 = 32745;

}  // namespace

IatHistogram::IatHistogram() {
  // The odd start makes the bins sum to exactly 1.
  int32_t weight = 16386;
  for (auto& bin : bins_) bin = (weight >>= 1) << 16;
}

void IatHistogram::add(int iat_packets) {
  for (auto& bin : bins_) bin = static_cast<int32_t>((int64_t{bin} * forgetting_q15_) >> 15);
  bins_[iat_packets] += (32768 - forgetting_q15_) << 15;
  restore_sum();
  forgetting_q15_ += (kSteadyForgettingQ15 - forgetting_q15_ + 3) >> 2;
}

// Spreads the rounding error over the first bins, changing none by more than a sixteenth.
void IatHistogram::restore_sum() {
  int32_t error = std::accumulate(bins_.begin(), bins_.end(), -kCertain);
  for (auto& bin : bins_) {
    const int32_t correction = std::clamp(error, -(bin >> 4), bin >> 4);
    bin -= correction;
    error -= correction;
  }
}

int IatHistogram::upper_quantile(int32_t probability_q30) const {
  int iat = 1;
  int32_t beyond = kCertain - bins_[0] - bins_[1];
  while (beyond > probability_q30 && iat < kMaxIat) beyond -= bins_[++iat];
  return iat;
}

int IatHistogram::mean_deviation_ppm() const {
  int64_t mean_q24 = 0;
  for (int iat = 0; iat <= kMaxIat; ++iat) mean_q24 += int64_t{bins_[iat] >> 6} * iat;
  return static_cast<int>((((mean_q24 - (1 << 24)) >> 7) * 15625) >> 11);
}

}  // namespace plax::neteq
