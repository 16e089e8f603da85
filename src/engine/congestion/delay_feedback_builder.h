#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "engine/congestion/delay_feedback.h"
#include "engine/protocol/media_messages.h"

namespace plax {

// The runs of sequence numbers that feedback reports on. The first four are the slots of a
// UdpRcvDeltaFB, in order; the last is that of a TransportWideDeltaFB.
enum class FeedbackStream { kKeyVideo, kVideo, kAudio, kRtx, kTransportWide };
inline constexpr size_t kFeedbackSlots = 4;

// The receiving end of delay feedback: collects arrival times and turns them into messages.
// Guarded by its owner's lock.
class DelayFeedbackBuilder {
 public:
  // A transport-wide number has 16 bits, the others 32.
  void on_packet(FeedbackStream stream, uint32_t sequence, int64_t arrival_us);
  // The first arrival since the last message; 0 without one.
  int64_t first_arrival_us() const { return first_arrival_us_; }

  // Each reports and forgets the arrivals of its streams. Nothing when they overflow a datagram.
  std::optional<UdpRcvDeltaFB> build_per_stream();
  std::optional<TransportWideDeltaFB> build_transport_wide();

 private:
  struct Stream {
    std::map<int64_t, int64_t> arrivals_us;  // by unwrapped sequence number
    std::optional<int64_t> last_sequence;
    std::optional<int64_t> next_expected;
    PLAX_delayFeedback report;
  };

  Bytes take_report(Stream& stream, std::optional<int64_t> next_expected) const;
  template <typename Message>
  std::optional<Message> finish(Message message);

  std::array<Stream, kFeedbackSlots + 1> streams_;
  int64_t first_arrival_us_ = 0;
  uint8_t feedback_sequence_ = 0;
};

}  // namespace plax
