#include "engine/session/repair_rules.h"

#include <algorithm>

namespace plax {

std::optional<std::vector<Bytes>> group_audio_answers(std::span<const uint32_t> answered,
                                                      const std::vector<Bytes>& packets,
                                                      uint32_t window) {
  if (answered.empty()) return packets;
  // Each group by its last number, with its size; ordered by that number.
  std::map<uint32_t, size_t> groups;
  uint32_t first = answered.front();
  uint32_t last = first;
  size_t size = 0;
  for (const uint32_t sequence : answered) {
    if (size > 0 && int64_t{sequence} > int64_t{first} + window) {
      groups[last] += size;
      first = sequence;
      size = 0;
    }
    last = sequence;
    ++size;
  }
  groups[last] += size;

  std::vector<Bytes> grouped;
  size_t position = 0;
  for (const auto& [group_last, group_size] : groups) {
    position += group_size;
    if (position > packets.size()) return std::nullopt;
    const size_t copies = group_size == 1 ? 2 : group_size;
    grouped.insert(grouped.end(), copies, packets[position - 1]);
  }
  return grouped;
}

bool NackPassClock::start_pass(int64_t now_ms) {
  const int64_t elapsed_ms = now_ms - last_pass_ms_.load();
  if (elapsed_ms < kMinIntervalMs) return false;
  last_pass_ms_.store(now_ms);
  return true;
}

std::vector<NackRequest> nack_requests(const Member& member, std::optional<uint32_t> video_ssrc,
                                       std::optional<uint32_t> audio_ssrc) {
  std::vector<NackRequest> requests;
  const auto ask = [&](uint32_t ssrc, MediaKind kind, Transmission& transmission) {
    requests.push_back({.uid = member.uid,
                        .ssrc = ssrc,
                        .media_type = kind,
                        .has_client_id = false,
                        .has_stream_ssrc = true,
                        .sequences = transmission.get_nack_list(kind)});
  };
  if (video_ssrc) {
    for (const MediaKind kind : {MediaKind::kVideo, MediaKind::kKeyVideo}) {
      if (const auto video = member.video(*video_ssrc, kind)) ask(*video_ssrc, kind, *video);
    }
  }
  if (audio_ssrc && member.audio) ask(*audio_ssrc, MediaKind::kAudio, *member.audio);
  return requests;
}

bool NackKeyFrameTimes::due(uint32_t ssrc, int64_t now_ms, int32_t first_rtt_ms) {
  const auto [entry, added] = times_.try_emplace(ssrc, now_ms);
  if (added) return true;
  if (now_ms - entry->second <= std::max<int64_t>(first_rtt_ms, kMinIntervalMs)) return false;
  entry->second = now_ms;
  return true;
}

}  // namespace plax
