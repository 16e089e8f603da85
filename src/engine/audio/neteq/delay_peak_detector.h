// Notices delay spikes that recur: too rare for the histogram, yet heard every time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace plax::neteq {

class PLAX_DelayPeakDetector {
 public:
  void Reset();
  void SetPacketAudioLength(int length_ms);
  void IncrementCounter(int elapsed_ms);
  // Returns `PeakFound`. A reordered packet is late by itself, and never counts as a peak.
  bool Update(int iat_packets, int target_packets, bool reordered);

  bool PeakFound() const { return peak_found_; }
  // -1 without peaks.
  int MaxPeakHeight() const;
  int64_t MaxPeakPeriod() const;

 private:
  struct Peak {
    int64_t period_ms;
    int height_packets;
  };

  void record_peak(int height_packets);

  std::deque<Peak> peaks_;
  std::optional<int64_t> since_peak_ms_;
  int threshold_packets_ = 0;
  bool peak_found_ = false;
};

}  // namespace plax::neteq
