/*
 * Keeps the frames of a stream sorted by id and, on each read, gives out the next one by number or
 * else jumps to the first key frame beyond the gap. insert files arrivals and drops those older
 * than the last output. read_frame takes a candidate, checks its group of pictures and records it
 * in last_output_, the point from which later frames are judged. A read that yields nothing is
 * counted and may ask the requester for a key frame.
 */
#include "engine/video/frame_queue.h"

#include <algorithm>

#include "base/engine_log.h"

namespace plax {
namespace {

using Reason = KeyFrameRequester::Reason;

constexpr int64_t kLongSilenceMs = 1000;
constexpr int64_t kNotableFailedReads = 15;

}  // namespace

bool FrameQueue::is_next(const UnpackedVideoFrame& frame) const {
  return last_output_ && frame.frame_id == last_output_->frame_id + 1;
}

bool FrameQueue::is_newer(uint64_t frame_id) const {
  return !last_output_ || frame_id > last_output_->frame_id;
}

void FrameQueue::note_key_fragment(uint64_t frame_id, int64_t now_ms) {
  if (!is_newer(frame_id)) return;
  // A late fragment of an older key frame does not lower the id but still refreshes the time: with
  // 20 arriving, a fragment of 15 leaves 20 with the new time.
  const uint64_t newest = arriving_key_ ? std::max(arriving_key_->frame_id, frame_id) : frame_id;
  arriving_key_ = {newest, now_ms};
}

// Its fragments are still coming, resends included, so it may yet end the silence. One that has
// heard nothing for as long as the silence itself is given up on.
bool FrameQueue::key_frame_arriving(int64_t now_ms) const {
  return arriving_key_ && is_newer(arriving_key_->frame_id) &&
         now_ms - arriving_key_->last_fragment_ms < kLongSilenceMs;
}

void FrameQueue::insert(UnpackedVideoFrame frame) {
  const int64_t now_ms = frame.recv_ms;
  // This has to run before count_arrival, which sets last_arrival_ms_, so it applies to the very
  // first frame alone.
  if (!last_arrival_ms_ && !frame.is_key()) {
    requester_.request(Reason::kNoFirstKey, frame.ssrc, now_ms);
  }
  count_arrival(frame);

  // A repeat of the last output's id passes this test and is stored, but reads search beyond that
  // id and throw it out.
  if (last_output_ && frame.frame_id < last_output_->frame_id) {
    ++stats_.frames_dropped;
    ++stats_.late_frames;
    return;
  }
  if (frame.is_key() || is_next(frame)) requester_.on_decodable_frame(now_ms);
  // The check comes before the insertion, so the queue can hold one frame more than its capacity:
  // with a capacity of 3, the fourth frame still goes in without making room.
  if (frames_.size() > capacity_) make_room(now_ms);

  if (frame.is_key()) {
    ++stats_.key_frames_queued;
  } else if (failed_reads_.count >= kNotableFailedReads && !frames_.empty()) {
    ELOG(kDebug,
         "[VideoJB][%" PRIu64 "]Consecutive  failed to read frame %" PRId64
         " times! Buffer don't have I frame, Need I frame!",
         uid_, failed_reads_.count);
  }
  // The place is found before the frame is moved from. Equal ids stay in order of arrival.
  const auto place =
      std::ranges::upper_bound(frames_, frame.frame_id, {}, &UnpackedVideoFrame::frame_id);
  frames_.insert(place, std::move(frame));
}

void FrameQueue::count_arrival(const UnpackedVideoFrame& frame) {
  const auto id = static_cast<int64_t>(frame.frame_id);
  ++stats_.frames_inserted;
  if (frame.is_key()) ++stats_.key_frames_received;
  // The first frame sets the lowest id outright, as a minimum taken with the initial value would
  // mean nothing. Ids 5, 3 and 9 then give 9 - 3 + 1 = 7 expected frames.
  stats_.lowest_frame_id = last_arrival_ms_ ? std::min(stats_.lowest_frame_id, id) : id;
  stats_.highest_frame_id = std::max(stats_.highest_frame_id, id);
  stats_.expected_frames = stats_.highest_frame_id - stats_.lowest_frame_id + 1;
  if (last_arrival_ms_) stats_.arrival_interval.add(frame.recv_ms - *last_arrival_ms_);
  last_arrival_ms_ = frame.recv_ms;
}

// A key frame is the only way back into a broken stream, so predicted frames go first.
void FrameQueue::make_room(int64_t now_ms) {
  ++stats_.buffer_full_events;
  const auto predicted = std::ranges::find_if_not(frames_, &UnpackedVideoFrame::is_key);
  if (predicted != frames_.end()) {
    ELOG(kInfo, "[VideoJB][uid:%" PRIu64 "]buffer is full ,drop frame [id=%" PRIu64 "]", uid_,
         predicted->frame_id);
    requester_.request(Reason::kOverflow, predicted->ssrc, now_ms);
    // Erasing directly is enough here, since a predicted frame does not change the count of queued
    // key frames.
    frames_.erase(predicted);
    ++stats_.frames_dropped;
  }
  // Needs at least capacity_ frames, which holds because the caller found more than that and at
  // most one has gone. After a cut in capacity from 10 to 3, this removes the oldest surplus in
  // one go.
  erase(frames_.begin(), frames_.end() - static_cast<ptrdiff_t>(capacity_));
}

void FrameQueue::erase(Frames::iterator first, Frames::iterator last) {
  // Counting has to precede the erasure, which ends the life of these frames.
  stats_.key_frames_queued -= std::ranges::count_if(first, last, &UnpackedVideoFrame::is_key);
  frames_.erase(first, last);
}

std::optional<UnpackedVideoFrame> FrameQueue::read_frame(int64_t now_ms, bool request_on_gap) {
  if (requester_.need_key_frame()) request_key_frame(Reason::kMarked, now_ms);

  auto frame = take_candidate(now_ms);
  // A predicted candidate is returned only when it follows last_output_, so the dereference is
  // valid. If its group differs, the frame is lost from the queue and last_output_ stays put.
  if (frame && (frame->is_key() || frame->head.gop_index == last_output_->gop_index)) {
    accept(*frame, now_ms);
    return frame;
  }
  if (frame) ++stats_.frames_discarded;
  note_failed_read(now_ms, request_on_gap);
  return std::nullopt;
}

// The next frame by number or, failing that, the first key frame beyond it.
std::optional<UnpackedVideoFrame> FrameQueue::take_candidate(int64_t now_ms) {
  const auto fresh = last_output_ ? std::ranges::upper_bound(frames_, last_output_->frame_id, {},
                                                             &UnpackedVideoFrame::frame_id)
                                  : frames_.begin();
  auto candidate = fresh;
  if (fresh == frames_.end() || !is_next(*fresh)) {
    // After output 7, a queue of predicted 9, key 10 and predicted 11 yields 10, and 9 is
    // discarded.
    candidate = std::ranges::find_if(fresh, frames_.end(), &UnpackedVideoFrame::is_key);
    // A key frame to jump to ends the silence now, and one still arriving may end it soon. Asking
    // for another would have the sender give up the frames that follow the one in hand, or the
    // resends that would complete it, and send a key frame after it for nothing.
    const bool long_silence = !silent_since_ms_ || now_ms - *silent_since_ms_ >= kLongSilenceMs;
    if (candidate == frames_.end() && long_silence && !frames_.empty() &&
        !key_frame_arriving(now_ms)) {
      request_key_frame(Reason::kLongSilence, now_ms);
      // Restarting the clock keeps requests of this kind at least a second apart while the silence
      // lasts.
      silent_since_ms_ = now_ms;
      ELOG(kDebug, "[VideoJB]request I frame 2");
    }
  }
  if (candidate == frames_.end()) {
    // Only frames at or below the last output go. Those beyond the gap stay, as the missing frame
    // may still arrive and make them usable.
    erase(frames_.begin(), fresh);
    return std::nullopt;
  }

  discard_before(candidate);
  std::optional frame = std::move(frames_.front());
  erase(frames_.begin(), frames_.begin() + 1);
  return frame;
}

void FrameQueue::discard_before(Frames::iterator candidate) {
  if (candidate == frames_.begin()) return;
  std::string ids;
  for (auto frame = frames_.begin(); frame != candidate; ++frame) {
    ids.append("frame_id:").append(std::to_string(frame->frame_id));
  }
  ELOG(kDebug, "[VideoJB]remove invalid frame %s", ids.c_str());
  stats_.frames_discarded += candidate - frames_.begin();
  erase(frames_.begin(), candidate);
}

void FrameQueue::accept(const UnpackedVideoFrame& frame, int64_t now_ms) {
  ++stats_.frames_output;
  if (frame.is_key()) ++stats_.key_frames_output;
  // This must be judged before last_output_ moves on. A stream that starts with id 1 counts as in
  // order, while one that starts with id 40 counts as a jump.
  const bool in_order = last_output_ ? is_next(frame) : frame.frame_id == 1;
  ++(in_order ? stats_.in_order_outputs : stats_.key_frame_jumps);
  if (!last_output_ || frame.head.gop_index == last_output_->gop_index) ++stats_.same_gop_outputs;

  last_output_ = {frame.frame_id, frame.head.gop_index};
  silent_since_ms_ = now_ms;
  if (failed_reads_.count >= kNotableFailedReads) {
    ELOG(kDebug,
         "[VideoJB][%" PRIu64 "]Consecutive  failed to read frame %" PRId64 " times! in %" PRId64
         " millisecond",
         uid_, failed_reads_.count, failed_reads_.last_ms - failed_reads_.first_ms);
  }
  failed_reads_ = {};
}

void FrameQueue::note_failed_read(int64_t now_ms, bool request_on_gap) {
  ++stats_.failed_reads;
  if (failed_reads_.count++ == 0) failed_reads_.first_ms = now_ms;
  failed_reads_.last_ms = now_ms;

  // A request takes its ssrc from a queued frame, so an empty queue cannot make one.
  if (frames_.empty()) return;
  if (!last_output_) {
    request_key_frame(Reason::kNoFirstKey, now_ms);
    ELOG(kDebug, "[VideoJB]request I frame 3");
  } else if (request_on_gap && !requester_.need_key_frame()) {
    request_key_frame(Reason::kGap, now_ms);
    ELOG(kDebug, "[VideoJB]request I frame 4");
  }
}

void FrameQueue::request_key_frame(Reason reason, int64_t now_ms) {
  if (!frames_.empty()) requester_.request(reason, frames_.back().ssrc, now_ms);
}

std::optional<uint64_t> FrameQueue::newest_frame_id() const {
  if (!last_output_) return std::nullopt;
  // The queue is sorted and holds nothing older than the last output, so its back is the highest
  // id.
  return frames_.empty() ? last_output_->frame_id : frames_.back().frame_id;
}

}  // namespace plax
