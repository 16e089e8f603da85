#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "engine/video/rtt_filter.h"

namespace PLAX {

// Estimates the delay that would absorb a stream's jitter. The change in a frame's transit time is
// modelled as `slope * change in size + offset + noise`: large frames take longer on a narrow link,
// and the rest is chance. Not thread-safe.
class VCMJitterEstimator {
 public:
  // `delay_ms` is how much longer this frame was under way than the previous one.
  void update(int64_t delay_ms, size_t frame_bytes, int64_t now_us);
  void on_retransmitted_frame(int64_t now_us);
  void set_rtt(int64_t rtt_ms) { rtt_.update(rtt_ms); }

  // Includes a round trip while the stream depends on retransmission.
  int jitter_ms(int64_t now_us);

 private:
  struct FrameSizes {
    void add(double bytes);

    double mean = 500;
    double variance = 100;
    double peak = 500;
    double start_up_total = 0;
    int count = 0;
  };

  // A Kalman filter over slope (ms per byte) and offset (ms).
  struct Channel {
    double predict_ms(double size_change) const { return slope * size_change + offset; }
    void update(double delay_ms, double size_change, double measurement_noise);

    double slope = 1 / (512'000 / 8.0);
    double offset = 0;
    std::array<std::array<double, 2>, 2> covariance{{{1e-4, 0}, {0, 100}}};
  };

  void update_noise(double deviation_ms, int64_t now_us);
  double frames_per_second() const;
  double estimate_ms();

  FrameSizes sizes_;
  std::optional<double> previous_bytes_;
  Channel channel_;

  double noise_mean_ = 0;
  double noise_variance_ = 4;
  int noise_weight_ = 1;
  std::optional<int64_t> last_update_us_;
  std::deque<int64_t> update_intervals_us_;

  int start_up_samples_ = 0;
  double previous_estimate_ms_ = 1;
  double settled_estimate_ms_ = 0;

  int nack_count_ = 0;
  int64_t last_nack_us_ = 0;
  RttFilter rtt_;
};

}  // namespace PLAX
