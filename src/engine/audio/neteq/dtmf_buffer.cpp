/*
 * Keeps telephone events sorted by timestamp and then event number, merges repeated reports of one
 * event, and answers which event sounds at a given time. GetEvent also does the clean-up, so it
 * changes the buffer, and it counts on the next call coming one 10 ms block later.
 */
#include "engine/audio/neteq/dtmf_buffer.h"

#include <algorithm>

#include "engine/audio/neteq/packet.h"

namespace plax::neteq {
namespace {

constexpr uint32_t kMaxExtrapolationBlocks = 7;

}  // namespace

bool PLAX_DtmfBuffer::InsertEvent(const DtmfEvent& event) {
  if (event.event_no > DtmfEvent::kMaxEventNo || event.volume > DtmfEvent::kMaxVolume ||
      event.duration < 1 || event.duration > UINT16_MAX)
    return false;

  const auto at = std::ranges::find_if(events_, [&](const DtmfEvent& held) {
    return held.timestamp == event.timestamp ? held.event_no >= event.event_no
                                             : is_newer(held.timestamp, event.timestamp);
  });
  if (at == events_.end() || at->timestamp != event.timestamp || at->event_no != event.event_no) {
    events_.insert(at, event);
  } else if (!at->end_bit) {
    // Reports may come out of order, so an older one must not shorten the event.
    at->duration = std::max(at->duration, event.duration);
    at->end_bit = event.end_bit;
  }
  return true;
}

std::optional<DtmfEvent> PLAX_DtmfBuffer::GetEvent(uint32_t timestamp) {
  const uint32_t block = rate_hz_ / 100;
  for (auto at = events_.begin(); at != events_.end();) {
    const DtmfEvent event = *at;
    const auto next = at + 1;
    const bool superseded = !event.end_bit && next != events_.end();
    uint32_t end = event.timestamp + event.duration;
    if (!event.end_bit) end += kMaxExtrapolationBlocks * block;
    if (superseded && is_newer(end, next->timestamp)) end = next->timestamp;

    if (is_newer(timestamp, end)) {
      at = events_.erase(at);
      // An event that came too late still sounds for one block.
      if (!superseded) return event;
    } else if (is_newer(event.timestamp, timestamp)) {
      ++at;
    } else {
      // Removed along with its last block; otherwise the next call would return it once more. At
      // 8000 Hz an ended event from 0 to 800 goes at timestamp 720.
      if (event.end_bit && !is_newer(end, timestamp + block)) events_.erase(at);
      return event;
    }
  }
  return std::nullopt;
}

}  // namespace plax::neteq
