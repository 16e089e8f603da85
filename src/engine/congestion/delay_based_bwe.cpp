/*
 * Numbers every outgoing packet across all streams, files it in its stream's history, and turns
 * the receiver's reports into a delivery rate, a loss share and a count of bytes in flight. Each
 * packet carries a snapshot of the newest acknowledged packet at the time it was sent. When that
 * packet is itself acknowledged, the snapshot marks where its rate sample begins, so a sample
 * spans about one round trip. The receiving side only forwards to the builder. One mutex guards
 * both directions, and the private methods expect their caller to hold it.
 */
#include "engine/congestion/delay_based_bwe.h"

#include <algorithm>

#include "base/clock.h"
#include "engine/congestion/saturate.h"

namespace plax {
namespace {

// Adds up the bytes of several histories in one `counts`. This works because long sequences are
// shared by all streams, so a single range picks out the same stretch of sending in each history.
SendTimeHistory::ByteCounts count_bytes(std::span<const SendTimeHistory> histories, int64_t after,
                                        int64_t last) {
  SendTimeHistory::ByteCounts counts;
  for (const SendTimeHistory& history : histories) history.CountBytes(after, last, counts);
  return counts;
}

}  // namespace

SentPacketInfo PLAX_DelayBasedBwe::on_packet_sent(FeedbackStream stream, uint16_t sequence,
                                                  size_t size) {
  std::lock_guard lock(mutex_);
  // The counter is raised before use, so the first packet gets 1 and a long sequence of 0 can mean
  // "nothing acknowledged yet" in a snapshot.
  const SentPacketInfo sent{now_ms(), ++last_long_sequence_, saturate<uint32_t>(size)};
  histories_[static_cast<size_t>(stream)].AddAndRemoveOld(sequence,
                                                          {.long_sequence = sent.long_sequence,
                                                           .send_time_ms = sent.send_time_ms,
                                                           .payload_size = sent.size,
                                                           .snapshot = newest_acknowledged_});
  bytes_in_flight_ += sent.size;
  return sent;
}

void PLAX_DelayBasedBwe::set_history_age_limit(bool short_limit) {
  std::lock_guard lock(mutex_);
  for (SendTimeHistory& history : histories_) {
    history.set_packet_age_limit(short_limit ? SendTimeHistory::kShortAgeLimitMs
                                             : SendTimeHistory::kLongAgeLimitMs);
  }
}

DelayFeedbackResult PLAX_DelayBasedBwe::on_delay_feedback(const UdpRcvDeltaFB& message) {
  std::array<ByteView, kFeedbackSlots> reports;
  ByteView rest = message.payload;
  for (size_t slot = 0; slot < kFeedbackSlots; ++slot) {
    // The lengths come from the message and must fit its payload. With 10 bytes and lengths 6 and
    // 6, the second exceeds the 4 left and the whole message is dropped before any state has
    // changed.
    if (message.lengths[slot] > rest.size()) return {};
    reports[slot] = rest.first(message.lengths[slot]);
    rest = rest.subspan(message.lengths[slot]);
  }
  std::lock_guard lock(mutex_);
  return digest(message.base_time, reports, std::span(histories_).first<kFeedbackSlots>());
}

DelayFeedbackResult PLAX_DelayBasedBwe::on_delay_feedback_v2(const TransportWideDeltaFB& message) {
  const std::array reports{ByteView(message.payload)};
  std::lock_guard lock(mutex_);
  // The last history belongs to the transport-wide stream, the ones before it to the per-stream
  // slots.
  return digest(message.base_time, reports, std::span(histories_).last<1>());
}

DelayFeedbackResult PLAX_DelayBasedBwe::digest(uint32_t base_time,
                                               std::span<const ByteView> reports,
                                               std::span<SendTimeHistory> histories) {
  DelayFeedbackResult result;
  std::vector<PacketFeedback>& packets = result.packet_results;
  for (size_t i = 0; i < reports.size(); ++i) {
    const auto base_sequence = PLAX_delayFeedback::BaseSequenceOf(reports[i]);
    if (!base_sequence) continue;
    const auto report = PLAX_delayFeedback::Parse(reports[i], histories[i].reach(*base_sequence));
    // A report that can't be read, or that covers no packets, is skipped without giving up the
    // others in the same message.
    if (!report || report->statuses().empty()) continue;
    // The base time is unwrapped once per usable report. For a second report of the same message
    // the step is 0, so both get the same base.
    const auto acked =
        histories[i].GetPacketFeedbackVector(*report, unwrap_base_time_us(base_time));
    packets.insert(packets.end(), acked.begin(), acked.end());
  }
  // Nothing was matched, so the rate, the loss and the bytes in flight keep their values.
  if (packets.empty()) return result;
  // Packets of different histories are interleaved here in the order of sending, which makes the
  // last one the newest.
  std::ranges::sort(packets, {}, &PacketFeedback::long_sequence);

  const PacketFeedback& newest = packets.back();
  sample_delivery(newest, histories);
  // Packets sent from now on take this point as their snapshot.
  newest_acknowledged_ = {newest.long_sequence, newest.send_time_ms, newest.arrival_time_ms};
  const int64_t in_flight =
      count_bytes(histories, newest.long_sequence, last_long_sequence_).total();

  result.time_ms = now_ms();
  result.bytes_in_flight = saturate<uint32_t>(in_flight);
  // What left the path is a difference, so lost packets count as well as received ones: 12,000
  // bytes before and 4,500 sent after the newest packet give 7,500.
  result.bytes_acknowledged = saturate<uint32_t>(bytes_in_flight_ - in_flight);
  // When `sample_delivery` took no sample, the rate and loss of the previous one are reported
  // again.
  result.delivery_rate_bps = saturate<uint32_t>(delivery_kbps_ * 1000);
  result.loss_percent = loss_fraction_ * 100;
  bytes_in_flight_ = in_flight;
  return result;
}

// Only differences of arrival times matter, so the first base time is simply called "now".
int64_t PLAX_DelayBasedBwe::unwrap_base_time_us(uint32_t base_time) {
  if (last_base_time_) {
    // The base time has only 24 bits and wraps. Shifting the difference up and back down extends
    // its sign, so going from 0xFFFFFF to 1 is a step of +2 units, or 128 ms, and the reverse is
    // -2.
    constexpr int kSpareBits = 32 - PLAX_delayFeedback::kBaseTimeBits;
    const int32_t step =
        static_cast<int32_t>((base_time - *last_base_time_) << kSpareBits) >> kSpareBits;
    last_base_time_us_ += step * PLAX_delayFeedback::kBaseTimeUnitUs;
  } else {
    last_base_time_us_ = now_us();
  }
  last_base_time_ = base_time;
  return last_base_time_us_;
}

void PLAX_DelayBasedBwe::sample_delivery(const PacketFeedback& newest,
                                         std::span<const SendTimeHistory> histories) {
  const RateSamplePoint& start = newest.snapshot;
  // Without an earlier acknowledgement there is no starting point. The check on arrival times also
  // keeps `interval_ms` above 0 for the division below.
  if (start.long_sequence == 0 || newest.arrival_time_ms <= start.arrival_time_ms) return;
  const auto bytes = count_bytes(histories, start.long_sequence, newest.long_sequence);
  const int64_t decided = bytes.received + bytes.lost;
  if (decided == 0) return;

  // Bytes without a verdict are taken to fare like the others. The longer of the two intervals
  // keeps a burst of arrivals from passing for bandwidth.
  const int64_t delivered = bytes.received + bytes.pending * bytes.received / decided;
  // With 6,000 bytes received, 2,000 lost and 4,000 pending, `delivered` is 6,000 + 4,000 * 6,000
  // / 8,000 = 9,000.
  const int64_t interval_ms = std::max(newest.send_time_ms - start.send_time_ms,
                                       newest.arrival_time_ms - start.arrival_time_ms);
  // Bits per millisecond are kilobits per second: 9,000 bytes in 60 ms give 1,200.
  const int64_t kbps = delivered * 8 / interval_ms;
  // A stored rate of 0 counts as no rate yet, and the sample that follows it is halved.
  delivery_kbps_ = delivery_kbps_ == 0 ? kbps / 2 : kbps;
  loss_fraction_ = static_cast<float>(bytes.lost) / static_cast<float>(decided);
}

float PLAX_DelayBasedBwe::get_loss_rate() const {
  std::lock_guard lock(mutex_);
  return loss_fraction_;
}

LossCounts PLAX_DelayBasedBwe::get_delay_based_result() const {
  std::lock_guard lock(mutex_);
  LossCounts sum;
  for (const SendTimeHistory& history : std::span(histories_).first<kFeedbackSlots>()) {
    sum.lost += history.loss_counts().lost;
    sum.reported += history.loss_counts().reported;
  }
  return sum;
}

LossCounts PLAX_DelayBasedBwe::get_loss_based_result() const {
  std::lock_guard lock(mutex_);
  return histories_.back().loss_counts();
}

void PLAX_DelayBasedBwe::reset_counters() {
  std::lock_guard lock(mutex_);
  // Only the packet counts start over; `get_loss_rate` keeps its last value.
  for (SendTimeHistory& history : histories_) history.reset_loss_counts();
}

void PLAX_DelayBasedBwe::on_packet_received(FeedbackStream stream, uint32_t sequence) {
  std::lock_guard lock(mutex_);
  // The clock is read with the lock held, so packets from different threads get their times in the
  // order in which the builder takes them.
  builder_.on_packet(stream, sequence, now_us());
}

void PLAX_DelayBasedBwe::set_feedback_interval(int64_t interval_ms) {
  std::lock_guard lock(mutex_);
  feedback_interval_ms_ = interval_ms;
}

bool PLAX_DelayBasedBwe::time_to_send_feedback(bool fast) const {
  std::lock_guard lock(mutex_);
  const int64_t interval_ms = fast ? kDefaultFeedbackIntervalMs : feedback_interval_ms_;
  // The interval runs from the first arrival not yet reported, not from the last report.
  return now_us() - builder_.first_arrival_us() >= interval_ms * 1000;
}

std::optional<UdpRcvDeltaFB> PLAX_DelayBasedBwe::build_feedback() {
  std::lock_guard lock(mutex_);
  return builder_.build_per_stream();
}

std::optional<TransportWideDeltaFB> PLAX_DelayBasedBwe::build_feedback_v2() {
  std::lock_guard lock(mutex_);
  return builder_.build_transport_wide();
}

}  // namespace plax
