/*
 * Keeps the call's streams in five tables behind one mutex: own SSRCs by layer, the wanted SSRCs,
 * and per member the published, received and audio ones. A method of an instance holds the lock
 * for one lookup or change and returns copies, so two calls in a row may see different states.
 * Frame numbers lie apart, in one table for the whole process with a lock of its own.
 */
#include "engine/session/stream_directory.h"

#include <algorithm>
#include <utility>

namespace plax {

void StreamDirectory::set_own_stream(VideoSimulcastRes layer, uint32_t ssrc) {
  const std::lock_guard lock(mutex_);
  own_[layer] = ssrc;
}

std::optional<uint32_t> StreamDirectory::own_ssrc(VideoSimulcastRes layer) const {
  const std::lock_guard lock(mutex_);
  const auto found = own_.find(layer);
  if (found == own_.end()) return std::nullopt;
  return found->second;
}

void StreamDirectory::set_wanted(const std::vector<uint32_t>& ssrcs) {
  const std::lock_guard lock(mutex_);
  // Replaces the whole set, so an empty list leaves nothing wanted. {7, 3, 7} comes back from
  // wanted() as {3, 7}.
  wanted_ = {ssrcs.begin(), ssrcs.end()};
}

bool StreamDirectory::is_wanted(uint32_t ssrc) const {
  const std::lock_guard lock(mutex_);
  return wanted_.contains(ssrc);
}

std::vector<uint32_t> StreamDirectory::wanted() const {
  const std::lock_guard lock(mutex_);
  return {wanted_.begin(), wanted_.end()};
}

void StreamDirectory::set_published(uint64_t uid, std::vector<uint32_t> ssrcs) {
  const std::lock_guard lock(mutex_);
  // If member 3 lists {0x10, 0x20} and member 5 now publishes 0x20, member 3 keeps {0x10}. A list
  // that runs empty keeps its entry, so has_published() stays true for that member.
  for (auto& [other, listed] : published_) {
    if (other == uid) continue;
    std::erase_if(listed,
                  [&](uint32_t ssrc) { return std::ranges::find(ssrcs, ssrc) != ssrcs.end(); });
  }
  // Moved only after the loop, which still searches `ssrcs`.
  published_[uid] = std::move(ssrcs);
}

std::vector<uint32_t> StreamDirectory::published(uint64_t uid) const {
  const std::lock_guard lock(mutex_);
  const auto found = published_.find(uid);
  return found == published_.end() ? std::vector<uint32_t>{} : found->second;
}

bool StreamDirectory::has_published(uint64_t uid) const {
  const std::lock_guard lock(mutex_);
  return published_.contains(uid);
}

void StreamDirectory::set_received(uint64_t uid, uint32_t ssrc) {
  const std::lock_guard lock(mutex_);
  received_[uid] = ssrc;
}

bool StreamDirectory::update_received(uint64_t uid, uint32_t ssrc) {
  const std::lock_guard lock(mutex_);
  const auto found = received_.find(uid);
  if (found == received_.end()) return false;
  found->second = ssrc;
  return true;
}

std::optional<uint32_t> StreamDirectory::received(uint64_t uid) const {
  const std::lock_guard lock(mutex_);
  const auto found = received_.find(uid);
  if (found == received_.end()) return std::nullopt;
  return found->second;
}

void StreamDirectory::set_audio_ssrc(uint64_t uid, uint32_t ssrc) {
  const std::lock_guard lock(mutex_);
  // Without this, audio_sender() could stop at a former holder of the SSRC with a lower id.
  std::erase_if(audio_,
                [&](const auto& entry) { return entry.first != uid && entry.second == ssrc; });
  audio_[uid] = ssrc;
}

void StreamDirectory::forget_audio_ssrc(uint64_t uid) {
  const std::lock_guard lock(mutex_);
  audio_.erase(uid);
}

std::optional<uint32_t> StreamDirectory::audio_ssrc(uint64_t uid) const {
  const std::lock_guard lock(mutex_);
  const auto found = audio_.find(uid);
  if (found == audio_.end()) return std::nullopt;
  return found->second;
}

// Drops the received stream only; the published list and the audio SSRC of the member stay.
void StreamDirectory::forget(uint64_t uid) {
  const std::lock_guard lock(mutex_);
  received_.erase(uid);
}

namespace {

struct FrameNumbers {
  std::mutex mutex;
  std::map<uint32_t, uint32_t> by_ssrc;
};

FrameNumbers& frame_numbers() {
  // Built on first use, which the language makes safe when several threads come at once.
  static FrameNumbers numbers;
  return numbers;
}

}  // namespace

uint32_t StreamDirectory::next_frame_num(uint32_t ssrc) {
  FrameNumbers& numbers = frame_numbers();
  const std::lock_guard lock(numbers.mutex);
  // An unknown SSRC is entered as 0, so its first frame gets 1. After 4,294,967,295 the count
  // wraps to 0.
  return ++numbers.by_ssrc[ssrc];
}

void StreamDirectory::catch_up_frame_num(uint32_t ssrc, uint32_t other) {
  FrameNumbers& numbers = frame_numbers();
  const std::lock_guard lock(numbers.mutex);
  // The reference survives the second lookup below, since a std::map does not move its entries
  // when it grows. With `ssrc` at 40 and `other` at 100, the next frame of `ssrc` gets 101; with
  // `other` at 30 it gets 41.
  uint32_t& number = numbers.by_ssrc[ssrc];
  number = std::max(number, numbers.by_ssrc[other]);
}

void StreamDirectory::add_wanted(uint32_t ssrc) {
  const std::lock_guard lock(mutex_);
  wanted_.insert(ssrc);
}

void StreamDirectory::remove_wanted(uint32_t ssrc) {
  const std::lock_guard lock(mutex_);
  wanted_.erase(ssrc);
}

std::optional<uint64_t> StreamDirectory::video_publisher(uint32_t ssrc) const {
  const std::lock_guard lock(mutex_);
  for (const auto& [uid, ssrcs] : published_) {
    if (std::ranges::find(ssrcs, ssrc) != ssrcs.end()) return uid;
  }
  return std::nullopt;
}

std::optional<uint64_t> StreamDirectory::audio_sender(uint32_t ssrc) const {
  const std::lock_guard lock(mutex_);
  for (const auto& [uid, audio] : audio_) {
    if (audio == ssrc) return uid;
  }
  return std::nullopt;
}

}  // namespace plax
