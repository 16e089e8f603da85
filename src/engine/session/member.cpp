/*
 * Keeps a member's video transmissions by stream under one lock and gives out shared pointers, so
 * a worker can finish with a stream that has just been dropped from the map.
 */
#include "engine/session/member.h"

#include <algorithm>
#include <utility>

namespace plax {

Member::Member(uint64_t member_uid, uint8_t protocol_version,
               std::shared_ptr<AudioTransmission> audio_transmission, MediaCiphers media_ciphers)
    : uid(member_uid),
      version(protocol_version),
      audio(std::move(audio_transmission)),
      ciphers(std::move(media_ciphers)) {}

std::shared_ptr<VideoTransmission> Member::video(uint32_t ssrc, MediaKind kind) const {
  const std::lock_guard lock(mutex_);
  const auto found = video_.find(ssrc);
  return found == video_.end() ? nullptr : found->second.of(kind);
}

// `make` runs under the lock so that two callers cannot both create the stream; it must therefore
// not call this member's video methods, which would block on the same mutex.
bool Member::add_video_stream(uint32_t ssrc,
                              const std::function<VideoStreamTransmissions(uint32_t)>& make) {
  const std::lock_guard lock(mutex_);
  if (video_.contains(ssrc)) return false;
  video_.emplace(ssrc, make(ssrc));
  return true;
}

std::vector<VideoStreamTransmissions> Member::video_streams() const {
  const std::lock_guard lock(mutex_);
  std::vector<VideoStreamTransmissions> streams;
  streams.reserve(video_.size());
  for (const auto& [ssrc, stream] : video_) streams.push_back(stream);
  return streams;
}

// Streams 1, 2 and 3 with 2 and 4 published leave only 2: nothing is added for 4, and an empty
// list drops them all.
void Member::drop_unpublished_video_streams(const std::vector<uint32_t>& published) {
  const std::lock_guard lock(mutex_);
  std::erase_if(video_, [&published](const auto& entry) {
    return std::ranges::find(published, entry.first) == published.end();
  });
}

}  // namespace plax
