// Decides how much audio to hold, from the times between arrivals. Its clock is the output itself.
// Levels are in packets, Q8.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/audio/neteq/delay_peak_detector.h"
#include "engine/audio/neteq/iat_histogram.h"
#include "engine/audio/neteq/jitter_log.h"

namespace plax::neteq {

class PLAX_DelayManager {
 public:
  struct Limits {
    int low_q8;
    int high_q8;
  };

  PLAX_DelayManager(int max_packets, PLAX_NeteqLogCtrl& log)
      : max_packets_(max_packets), log_(log) {}

  // A packet has arrived.
  void Update(uint16_t sequence_number, uint32_t timestamp, int rate_hz);
  void UpdateCounters(int elapsed_ms);
  // Forgets what was measured; the bounds stay.
  void Reset();
  void SetPacketAudioLength(int length_ms);
  // True once after a reset or a new packet length: the time up to that arrival says nothing about
  // the network, and measuring starts afresh from it.
  bool skip_arrival();

  bool SetMinimumDelay(int delay_ms);
  bool SetMaximumDelay(int delay_ms);
  void SetMinimumPacketBuffer(int packets);
  void SetStreamingMode(bool on) { streaming_ = on; }

  int TargetLevel() const { return target_q8_; }
  // Whole packets, from the histogram alone.
  int BaseTargetLevel() const { return base_target_packets_; }
  // The range around the target in which no time stretching is needed.
  Limits BufferLimits() const;
  int LeastRequiredDelayMs() const { return least_required_delay_ms_; }
  int AverageIat() const { return histogram_.mean_deviation_ppm(); }
  bool PeakFound() const { return peak_detector_.PeakFound(); }

 private:
  static constexpr int kInitialTargetPackets = 4;

  struct Arrival {
    uint16_t sequence_number;
    uint32_t timestamp;
  };

  // How far arrivals have fallen behind the sender's pace, in streaming mode.
  struct Backlog {
    void add(int lateness_q8);

    int current_q8 = 0;
    int maximum_q8 = 0;
    int64_t since_maximum_ms = 0;
  };

  int64_t packet_length_ms(Arrival arrival, int rate_hz) const;
  void measure(uint16_t sequence_number, int64_t length_ms);
  int CalculateTargetLevel(int iat_packets, bool reordered);
  void apply_bounds();

  int max_packets_;
  PLAX_NeteqLogCtrl& log_;
  IatHistogram histogram_;
  PLAX_DelayPeakDetector peak_detector_;
  bool streaming_ = false;
  Backlog backlog_;

  std::optional<Arrival> last_;
  int64_t since_arrival_ms_ = 0;
  bool skip_next_arrival_ = true;
  int packet_ms_ = 0;

  int base_target_packets_ = kInitialTargetPackets;
  int target_q8_ = kInitialTargetPackets << 8;
  int least_required_delay_ms_ = 1024;
  int minimum_delay_ms_ = 0;
  int maximum_delay_ms_ = 1024;
  int extra_delay_ms_ = 0;
};

}  // namespace plax::neteq
