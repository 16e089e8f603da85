/*
 * Gathers counters as blocks are made and packets arrive, and turns them into rates on request.
 * The loss window, the reporting interval, the original packets and the lifetime totals are kept
 * apart because they restart at different times. GetNetworkStatistics divides by the output of the
 * loss window, so it reads everything before it restarts the window and the interval.
 */
#include "engine/audio/neteq/statistics_calculator.h"

#include <algorithm>
#include <numeric>

#include "engine/audio/neteq/jitter_log.h"
#include "engine/audio/neteq/packet.h"

namespace plax::neteq {
namespace {

constexpr int64_t kMaxLossWindowSeconds = 60;
constexpr size_t kMaxWaitingTimes = 100;

uint16_t ratio_q14(int64_t part, int64_t whole) {
  // A zero part is tested first, so 0 of 0 gives 0; a part at or above the whole is capped at
  // 16384. 160 of 640 gives 4096.
  if (part == 0) return 0;
  return part >= whole ? 1 << 14 : static_cast<uint16_t>((part << 14) / whole);
}

void log_share(const char* name, int64_t part, int64_t whole) {
  if (part <= 0 || whole <= 0) return;
  JITTER_LOG(kDebug, "[myneteq]%s = %02.06f", name,
             std::min(static_cast<double>(part) / static_cast<double>(whole), 1.0));
}

void summarise_waiting_times(std::deque<int>& times_ms, NetworkStats& stats) {
  if (times_ms.empty()) return;
  std::ranges::sort(times_ms);
  const size_t count = times_ms.size();
  stats.min_waiting_time_ms = times_ms.front();
  stats.max_waiting_time_ms = times_ms.back();
  // With 4 times the two indices are 1 and 2, with 5 both are 2, so the median needs no separate
  // case for odd counts.
  stats.median_waiting_time_ms = std::midpoint(times_ms[(count - 1) / 2], times_ms[count / 2]);
  stats.mean_waiting_time_ms = static_cast<int>(
      std::accumulate(times_ms.begin(), times_ms.end(), int64_t{0}) / std::ssize(times_ms));
}

}  // namespace

void PLAX_StatisticsCalculator::count_output_block(Format format) {
  lifetime_.total_samples_received += format.block();
  loss_.output_samples += format.block();
  // At 16 kHz the window restarts once it holds more than 960000 samples, and the lost and
  // discarded counts go with it so that they stay matched to the output.
  if (loss_.output_samples > kMaxLossWindowSeconds * format.rate_hz) restart_loss_window();
}

void PLAX_StatisticsCalculator::count_expansion(int64_t samples, bool muted) {
  int64_t& expanded = muted ? interval_.expanded_noise_samples : interval_.expanded_voice_samples;
  expanded = std::max<int64_t>(expanded + samples, 0);

  // A merge that takes back 30 samples leaves the total alone and stores 30; the next 80 concealed
  // then add only 50.
  const int64_t balance = samples - overcounted_concealment_;
  lifetime_.concealed_samples += std::max<int64_t>(balance, 0);
  overcounted_concealment_ = std::max<int64_t>(-balance, 0);
}

void PLAX_StatisticsCalculator::count_discarded(int packets) {
  loss_.discarded_packets += packets;
  total_discarded_packets_ += packets;
}

void PLAX_StatisticsCalculator::count_lost(uint32_t samples) {
  loss_.lost_samples += samples;
  total_lost_samples_ += samples;
}

void PLAX_StatisticsCalculator::StoreWaitingTime(int waited_ms, int64_t samples) {
  auto& times_ms = interval_.waiting_times_ms;
  if (times_ms.size() == kMaxWaitingTimes) times_ms.pop_front();
  times_ms.push_back(waited_ms);
  lifetime_.jitter_buffer_delay_ms += waited_ms * samples;
}

void PLAX_StatisticsCalculator::CountOriginalPacket(uint16_t sequence_number) {
  if (!originals_) originals_ = OriginalPackets{sequence_number};
  ++originals_->received;
  if (is_newer(sequence_number, originals_->highest_sequence_number)) {
    // The 16-bit cast keeps the distance right across the wrap: from 65534 to 1 counts 3 packets.
    originals_->expected +=
        static_cast<uint16_t>(sequence_number - originals_->highest_sequence_number);
    originals_->highest_sequence_number = sequence_number;
  }
}

void PLAX_StatisticsCalculator::log_original_loss() {
  if (!originals_) return;
  auto& [highest, expected, received] = *originals_;
  // With 100 expected and 95 received this is 12 of 256. Late arrivals can make the difference
  // negative, which log_share skips. The highest number is kept as the base for the next interval.
  if (expected > 0)
    log_share("original_audio_lostrate", (expected - received) * 256 / expected, 256);
  expected = received = 0;
}

void PLAX_StatisticsCalculator::restart_interval() {
  restart_loss_window();
  interval_ = {};
}

NetworkStats PLAX_StatisticsCalculator::GetNetworkStatistics(int packet_samples) {
  const int64_t output = loss_.output_samples;
  const int64_t discarded_samples = loss_.discarded_packets * packet_samples;
  log_share("lostrate_samples", loss_.lost_samples, output);
  log_original_loss();
  log_share("discarded_samples", discarded_samples, output);

  NetworkStats stats{
      .packet_loss_rate = ratio_q14(loss_.lost_samples, output),
      .packet_discard_rate = ratio_q14(discarded_samples, output),
      .expand_rate =
          ratio_q14(interval_.expanded_voice_samples + interval_.expanded_noise_samples, output),
      .speech_expand_rate = ratio_q14(interval_.expanded_voice_samples, output),
      .preemptive_rate = ratio_q14(interval_.preemptive_samples, output),
      .accelerate_rate = ratio_q14(interval_.accelerate_samples, output),
      .added_zero_samples = static_cast<int>(interval_.added_zero_samples),
  };
  summarise_waiting_times(interval_.waiting_times_ms, stats);
  restart_interval();
  return stats;
}

}  // namespace plax::neteq
