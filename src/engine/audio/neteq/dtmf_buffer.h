// Received telephone events (RFC 4733), ordered by timestamp.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace plax::neteq {

struct DtmfEvent {
  static constexpr unsigned kMaxEventNo = 15;
  static constexpr unsigned kMaxVolume = 36;

  uint32_t timestamp = 0;
  unsigned event_no = 0;  // digits, then *, #, and A to D
  unsigned volume = 0;    // attenuation in dB
  uint32_t duration = 0;  // samples
  bool end_bit = false;
};

class PLAX_DtmfBuffer {
 public:
  explicit PLAX_DtmfBuffer(int rate_hz) : rate_hz_(rate_hz) {}

  void SetSampleRate(int rate_hz) { rate_hz_ = rate_hz; }
  void Flush() { events_.clear(); }
  // A further report of a known event extends or ends it. False for values out of range.
  bool InsertEvent(const DtmfEvent& event);
  // The event that sounds at `timestamp`. One whose end has not been reported is held for 70 ms
  // beyond its duration. Events that are over are removed.
  std::optional<DtmfEvent> GetEvent(uint32_t timestamp);
  size_t Length() const { return events_.size(); }

 private:
  int rate_hz_;
  std::vector<DtmfEvent> events_;
};

}  // namespace plax::neteq
