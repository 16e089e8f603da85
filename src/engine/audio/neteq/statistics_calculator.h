// Counts what the jitter buffer does, per reporting interval and over its life. Lengths are in
// samples per channel.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "engine/audio/neteq/format.h"
#include "engine/audio/neteq/statistics.h"

namespace plax::neteq {

class PLAX_StatisticsCalculator {
 public:
  void count_output_block(Format format);
  void count_empty_buffer() { ++lifetime_.header_is_NULL_count; }
  void count_concealment_event() { ++lifetime_.concealment_events; }
  // `samples` is negative when merging took some concealment back. `muted`: only noise was left.
  void count_expansion(int64_t samples, bool muted);
  void count_preemptive(size_t samples) { interval_.preemptive_samples += samples; }
  void count_accelerated(size_t samples) { interval_.accelerate_samples += samples; }
  void count_zeros(size_t samples) { interval_.added_zero_samples += samples; }
  void count_discarded(int packets);
  void count_lost(uint32_t samples);
  // A packet is taken for decoding, which makes `samples` so far for this block.
  void StoreWaitingTime(int waited_ms, int64_t samples);
  // A packet that is neither a retransmission nor a redundant copy has arrived.
  void CountOriginalPacket(uint16_t sequence_number);

  // Restarts the measure of lost and discarded audio.
  void restart_loss_window() { loss_ = {}; }
  void restart_interval();
  // The rates and waiting times of the interval, which then restarts.
  NetworkStats GetNetworkStatistics(int packet_samples);

  const LifetimeStats& lifetime() const { return lifetime_; }
  int64_t total_lost_samples() const { return total_lost_samples_; }
  int64_t total_discarded_packets() const { return total_discarded_packets_; }

 private:
  struct LossWindow {
    int64_t output_samples = 0;
    int64_t lost_samples = 0;
    int64_t discarded_packets = 0;
  };

  struct Interval {
    int64_t preemptive_samples = 0;
    int64_t accelerate_samples = 0;
    int64_t added_zero_samples = 0;
    int64_t expanded_voice_samples = 0;
    int64_t expanded_noise_samples = 0;
    std::deque<int> waiting_times_ms;
  };

  struct OriginalPackets {
    uint16_t highest_sequence_number;
    int64_t expected = 0;
    int64_t received = 0;
  };

  void log_original_loss();

  LossWindow loss_;
  Interval interval_;
  std::optional<OriginalPackets> originals_;
  LifetimeStats lifetime_;
  // Taken off later concealment, since a lifetime counter must never run backwards.
  int64_t overcounted_concealment_ = 0;
  int64_t total_lost_samples_ = 0;
  int64_t total_discarded_packets_ = 0;
};

}  // namespace plax::neteq
