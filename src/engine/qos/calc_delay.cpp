/*
 * Each frame is timed at three points, and the last one yields the total delay and its two parts
 * for a callback. The first call creates the frame's tag, the second stamps its middle time, and
 * the third reads it. Outgoing frames are found by layer and capture timestamp, incoming ones by
 * sender and sequence number. A later call for a frame without a tag is only logged. One mutex
 * guards both directions.
 */
#include "engine/qos/calc_delay.h"

#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

constexpr size_t kMaxTags = 100;
constexpr size_t kMaxSenders = 10;

// The entry of `key`. A new one pushes the smallest key out of a full map.
template <typename Map>
auto& bounded_entry(Map& map, uint64_t key, size_t limit) {
  // Erasing comes before inserting, so a new key stays even if it is the smallest. For senders
  // this means the lowest uid goes, not the one idle longest, and its last frame time goes with
  // it.
  if (map.size() >= limit && !map.contains(key)) map.erase(map.begin());
  return map[key];
}

}  // namespace

CalcDelay::Tag& CalcDelay::Stream::add(uint64_t frame, int64_t start_ms) {
  // Adding a known frame again starts its tag afresh. The middle time begins equal to the start,
  // so a frame that is never stamped shows 0 for the first part and its whole delay in the second.
  return bounded_entry(tags, frame, kMaxTags) = {start_ms};
}

int64_t CalcDelay::Stream::take_gap_ms() {
  const int64_t now = now_ms();
  // The first frame finds no earlier time, falls back to `now` and gets a gap of 0.
  return now - std::exchange(last_frame_ms, now).value_or(now);
}

template <typename Key>
CalcDelay::Tag* CalcDelay::find(std::map<Key, Stream>& streams, Key key, uint64_t frame) {
  // Looks up without inserting, so unknown streams and frames do not push out known ones.
  const auto stream = streams.find(key);
  if (stream == streams.end()) return nullptr;
  const auto tag = stream->second.tags.find(frame);
  return tag == stream->second.tags.end() ? nullptr : &tag->second;
}

CalcDelay::CalcDelay(SendCallback on_sent, ReceiveCallback on_received)
    : on_sent_(std::move(on_sent)), on_received_(std::move(on_received)) {}

void CalcDelay::add_send_time_tag(VideoSimulcastRes layer, uint64_t capture_timestamp,
                                  int64_t created_ms, uint32_t size) {
  std::lock_guard lock(mutex_);
  Stream& stream = sent_[layer];
  Tag& tag = stream.add(capture_timestamp, created_ms);
  tag.gap_ms = stream.take_gap_ms();
  tag.size = size;
}

void CalcDelay::on_frame_paced(VideoSimulcastRes layer, uint64_t capture_timestamp) {
  std::lock_guard lock(mutex_);
  if (Tag* tag = find(sent_, layer, capture_timestamp)) {
    tag->middle_ms = now_ms();
  } else {
    ELOG_DETAIL(kTrace, "[time]send frame pacer ,non timetag, timeStamp=%" PRIu64,
                capture_timestamp);
  }
}

void CalcDelay::on_send_frame(VideoSimulcastRes layer, uint64_t capture_timestamp) {
  std::unique_lock lock(mutex_);
  const Tag* found = find(sent_, layer, capture_timestamp);
  if (!found) {
    ELOG_DETAIL(kTrace, "[time]send frame over ,non timetag, timeStamp=%" PRIu64,
                capture_timestamp);
    return;
  }
  // Copied because another thread may evict the entry once the lock is released. The tag itself
  // stays in the map until newer frames push it out.
  const Tag tag = *found;
  lock.unlock();

  const int64_t now = now_ms();
  // Created at 1000, paced at 1030 and sent at 1050 gives 50 ms in total, 30 before the pacer and
  // 20 in it.
  const qal::VoMSenderDelay delay{now - tag.start_ms, tag.middle_ms - tag.start_ms,
                                  now - tag.middle_ms};
  ELOG_DETAIL(kTrace,
              "[time]send_frame_time %" PRId64 ", %" PRId64 ", %" PRId64 ",size=%d, gap=%" PRId64,
              delay.total_ms, delay.before_pacer_ms, delay.in_pacer_ms, tag.size, tag.gap_ms);
  if (on_sent_) on_sent_(layer, delay, tag.size, tag.gap_ms);
}

void CalcDelay::add_recv_time_tag(uint64_t uid, uint32_t frame_sequence, int64_t received_ms) {
  std::lock_guard lock(mutex_);
  bounded_entry(received_, uid, kMaxSenders).add(frame_sequence, received_ms);
}

void CalcDelay::on_frame_complete(uint64_t uid, uint32_t frame_sequence) {
  std::lock_guard lock(mutex_);
  if (Tag* tag = find(received_, uid, frame_sequence)) {
    tag->middle_ms = now_ms();
    // `find` has just succeeded, so the index cannot insert a sender past the limit. The gap runs
    // between completed frames, not between arrivals.
    tag->gap_ms = received_[uid].take_gap_ms();
  } else {
    ELOG_DETAIL(kTrace,
                "[time]receive frame over,non net receive time 1, uid=%" PRIu64 ",frameSeq=%u", uid,
                frame_sequence);
  }
}

void CalcDelay::on_receive_frame(uint64_t uid, uint32_t frame_sequence, uint32_t size) {
  std::unique_lock lock(mutex_);
  const Tag* found = find(received_, uid, frame_sequence);
  if (!found) {
    ELOG_DETAIL(kTrace,
                "[time]receive frame over,non net receive time 2, uid=%" PRIu64 ",frameSeq=%u", uid,
                frame_sequence);
    return;
  }
  // Copied for the same reason as on the sending side. The size comes from the caller here, since
  // an incoming tag does not hold one.
  const Tag tag = *found;
  lock.unlock();

  const int64_t now = now_ms();
  const qal::VoMReceiverDelay delay{now - tag.start_ms, tag.middle_ms - tag.start_ms,
                                    now - tag.middle_ms};
  ELOG_DETAIL(kTrace,
              "[time]receive_frame_time frameSeq=%04d, delay= %" PRId64 ", %" PRId64 ", %" PRId64
              ", size=%d, gap=%" PRId64,
              frame_sequence, delay.total_ms, delay.assembly_ms, delay.in_jitter_buffer_ms, size,
              tag.gap_ms);
  if (on_received_) on_received_(uid, delay, size, tag.gap_ms);
}

}  // namespace plax
