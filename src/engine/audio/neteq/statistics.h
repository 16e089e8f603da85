// The figures that the jitter buffer reports.
#pragma once

#include <cstdint>

namespace plax::neteq {

// Since the previous report. Rates are shares of the output in Q14.
struct NetworkStats {
  int current_buffer_size_ms = 0;
  int preferred_buffer_size_ms = 0;
  bool jitter_peaks_found = false;
  uint16_t packet_loss_rate = 0;
  uint16_t packet_discard_rate = 0;
  uint16_t expand_rate = 0;
  uint16_t speech_expand_rate = 0;
  uint16_t preemptive_rate = 0;
  uint16_t accelerate_rate = 0;
  int clockdrift_ppm = 0;
  int added_zero_samples = 0;
  // -1 when no packet was decoded.
  int mean_waiting_time_ms = -1;
  int median_waiting_time_ms = -1;
  int min_waiting_time_ms = -1;
  int max_waiting_time_ms = -1;
};

struct LifetimeStats {
  int64_t total_samples_received = 0;  // output samples per channel
  int64_t concealed_samples = 0;
  int64_t concealment_events = 0;
  int64_t jitter_buffer_delay_ms = 0;  // waiting time, weighted by samples
  int64_t header_is_NULL_count = 0;    // decisions taken with an empty packet buffer
};

// Output blocks by the operation that made them.
struct OperationCounts {
  int64_t expand_count = 0;
  int64_t preemptive_expand_count = 0;
  int64_t accelerate_count = 0;
  int64_t merge_count = 0;
  int64_t normal_count = 0;
  int64_t error_count = 0;
};

}  // namespace plax::neteq
