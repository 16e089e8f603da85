/*
 * Collects arrival times per stream, sorted by unwrapped sequence number, and empties them into a
 * report when a message is built. All streams share the time of the first arrival since the last
 * message as their base time, and `finish` clears it for the next. There is no lock here;
 * `PLAX_DelayBasedBwe` calls in under its own.
 */
#include "engine/congestion/delay_feedback_builder.h"

#include <algorithm>

namespace plax {
namespace {

constexpr size_t kMaxPayloadBytes = 65'000;

}  // namespace

void DelayFeedbackBuilder::on_packet(FeedbackStream stream, uint32_t sequence, int64_t arrival_us) {
  Stream& state = streams_[static_cast<size_t>(stream)];
  const int64_t last = state.last_sequence.value_or(sequence);
  const uint32_t step = sequence - static_cast<uint32_t>(last);
  // The signed step unwraps the number and also lets a late packet go back. Transport-wide numbers
  // have 16 bits: after 65,535, a 0 is stored as 65,536.
  state.last_sequence =
      last + (stream == FeedbackStream::kTransportWide ? static_cast<int16_t>(step)
                                                       : static_cast<int32_t>(step));
  // A duplicate that comes before the report is built replaces the earlier arrival time.
  state.arrivals_us[*state.last_sequence] = arrival_us;
  if (first_arrival_us_ == 0) first_arrival_us_ = arrival_us;
}

std::optional<UdpRcvDeltaFB> DelayFeedbackBuilder::build_per_stream() {
  constexpr int64_t kFirstMediaSequence = 1;
  UdpRcvDeltaFB message;
  for (size_t slot = 0; slot < kFeedbackSlots; ++slot) {
    Stream& stream = streams_[slot];
    // Counting from 1 shows losses ahead of a stream's very first arrival. A stream without
    // arrivals still yields four bytes, a base and a count of 0.
    const Bytes report = take_report(stream, stream.next_expected.value_or(kFirstMediaSequence));
    // A length too large for 16 bits means a payload above `kMaxPayloadBytes`, which `finish`
    // discards.
    message.lengths[slot] = static_cast<uint16_t>(report.size());
    message.payload.insert(message.payload.end(), report.begin(), report.end());
  }
  return finish(std::move(message));
}

std::optional<TransportWideDeltaFB> DelayFeedbackBuilder::build_transport_wide() {
  Stream& stream = streams_.back();
  // Senders know a report never to reach back to a number 0 that has not arrived.
  const bool reach_back = static_cast<uint16_t>(stream.next_expected.value_or(0)) != 0;
  TransportWideDeltaFB message;
  message.payload = take_report(stream, reach_back ? stream.next_expected : std::nullopt);
  return finish(std::move(message));
}

// A report starts at the number expected next, so that it shows the gap behind the last one.
Bytes DelayFeedbackBuilder::take_report(Stream& stream,
                                        std::optional<int64_t> next_expected) const {
  stream.report.Clear();
  if (!stream.arrivals_us.empty()) {
    const int64_t first = stream.arrivals_us.begin()->first;
    // If 10 is expected and 12 arrives first, the base is 10 and shows 10 and 11 as missing. A
    // late 8 moves the base back to 8.
    const int64_t base = std::min(first, next_expected.value_or(first));
    stream.report.SetBase(static_cast<uint16_t>(base), first_arrival_us_);
    // The order is that of sequence numbers, as the report demands, so a packet that was overtaken
    // gets a negative delta.
    for (const auto& [sequence, arrival_us] : stream.arrivals_us) {
      stream.report.AddReceivedPacket(static_cast<uint16_t>(sequence), arrival_us);
    }
    stream.next_expected = stream.arrivals_us.rbegin()->first + 1;
    stream.arrivals_us.clear();
  }
  return stream.report.Build();
}

template <typename Message>
std::optional<Message> DelayFeedbackBuilder::finish(Message message) {
  message.base_time = PLAX_delayFeedback::ToBaseTime(first_arrival_us_);
  message.feedback_seq = feedback_sequence_++;
  // Cleared even if the message is then dropped for its size, because its arrivals are gone too.
  first_arrival_us_ = 0;
  if (message.payload.size() > kMaxPayloadBytes) return std::nullopt;
  return message;
}

}  // namespace plax
