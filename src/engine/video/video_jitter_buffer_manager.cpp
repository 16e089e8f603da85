/*
 * Maps a member's uid to a shared buffer and forwards calls to one buffer or to all of them. One
 * mutex guards the map and the os type, but the buffers work outside it: an operation copies the
 * shared pointer under the lock, lets go, and then calls the buffer. A buffer removed or replaced
 * meanwhile therefore lives until that call returns. `set_os_type` has to come before
 * `add_jitterbuffer`, since a buffer gets the value when it is made.
 */
#include "engine/video/video_jitter_buffer_manager.h"

#include <algorithm>

#include "base/engine_log.h"

namespace plax {

void PlaxVideoJitterBufferManager::set_os_type(uint32_t os_type) {
  const std::lock_guard lock(mutex_);
  // Zero means not yet set, so a rejected value leaves the choice open for a later call. Once a
  // value is set, even an invalid one returns here without a log.
  if (os_type_ != 0) return;
  if (os_type == 1 || os_type == 2 || os_type == 4) {
    os_type_ = os_type;
  } else {
    ELOG(kError, "[VideoJB]os type is invalid!");
  }
}

PlaxVideoJitterBufferManager::Buffer PlaxVideoJitterBufferManager::add_jitterbuffer(
    const VideoJitterConfig& config, VideoJitterCallbacks callbacks) {
  ELOG_BOTH(kInfo, "[pub_sub]add_jitterbuffer ssrc %d", static_cast<int>(config.ssrc));
  const std::lock_guard lock(mutex_);
  return buffers_[config.uid] = std::make_shared<PlaxVideoJitterBuffer2>(
             config, std::move(callbacks), os_type_, clock_);
}

void PlaxVideoJitterBufferManager::remove(uint64_t uid) {
  const std::lock_guard lock(mutex_);
  buffers_.erase(uid);
}

void PlaxVideoJitterBufferManager::clear() {
  const std::lock_guard lock(mutex_);
  buffers_.clear();
}

PlaxVideoJitterBufferManager::Buffer PlaxVideoJitterBufferManager::find(uint64_t uid) const {
  const std::lock_guard lock(mutex_);
  if (const auto entry = buffers_.find(uid); entry != buffers_.end()) return entry->second;
  ELOG(kError, "[VideoJB]can not find jitter buffer by uid=%" PRIu64, uid);
  return nullptr;
}

std::vector<PlaxVideoJitterBufferManager::Buffer> PlaxVideoJitterBufferManager::all() const {
  const std::lock_guard lock(mutex_);
  std::vector<Buffer> buffers;
  buffers.reserve(buffers_.size());
  for (const auto& [uid, buffer] : buffers_) buffers.push_back(buffer);
  return buffers;
}

std::optional<PlaxVideoJitterBuffer2::Work> PlaxVideoJitterBufferManager::next_work() const {
  std::optional<PlaxVideoJitterBuffer2::Work> earliest;
  // The two fields are merged independently, so they may come from different buffers: one due at
  // 500 and not paced with one due at 520 and paced gives 500 and paced.
  for (const Buffer& buffer : all()) {
    const auto work = buffer->next_work();
    if (!work) continue;
    if (!earliest) {
      earliest = work;
      continue;
    }
    earliest->due_ms = std::min(earliest->due_ms, work->due_ms);
    earliest->paced = earliest->paced || work->paced;
  }
  return earliest;
}

void PlaxVideoJitterBufferManager::input_packet(ReceivedVideoFrame frame) {
  if (const Buffer buffer = find(frame.uid)) buffer->input_packet(std::move(frame));
}

void PlaxVideoJitterBufferManager::note_key_fragment(uint64_t uid, uint64_t frame_id) {
  // The inner block ends the lock before the buffer is called. `find` is not used here because it
  // logs a miss.
  Buffer buffer;
  {
    const std::lock_guard lock(mutex_);
    const auto entry = buffers_.find(uid);
    if (entry == buffers_.end()) return;
    buffer = entry->second;
  }
  buffer->note_key_fragment(frame_id);
}

void PlaxVideoJitterBufferManager::reset_buffer(uint64_t uid) {
  if (const Buffer buffer = find(uid)) buffer->reset();
}

void PlaxVideoJitterBufferManager::set_arq_jitter_delay(uint64_t uid, int64_t delay_ms) {
  if (const Buffer buffer = find(uid)) buffer->set_arq_jitter_delay(delay_ms);
}

void PlaxVideoJitterBufferManager::pull_frames() {
  for (const Buffer& buffer : all()) buffer->get_frame();
}

void PlaxVideoJitterBufferManager::enable_av_sync(bool enabled) {
  for (const Buffer& buffer : all()) buffer->enable_av_sync(enabled);
}

void PlaxVideoJitterBufferManager::set_arq_delay(int64_t rtt_ms) {
  for (const Buffer& buffer : all()) buffer->set_rtt(rtt_ms);
}

}  // namespace plax
