// Another member of the call, as this session receives it: its loss recovery, its frames under
// assembly, its ciphers and its counters.
//
// Made on the session thread and then shared, by shared pointer, with the member's receive worker
// and the check-packet worker. Each field says which thread owns it; the atomics and what
// `mutex_` guards may be used from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/protocol/media_types.h"
#include "engine/recovery/transmission.h"
#include "engine/session/frame_assembler.h"
#include "engine/session/frame_delay_tracker.h"
#include "engine/session/loss_count.h"
#include "engine/session/media_cipher.h"
#include "engine/session/media_plane.h"
#include "engine/session/protection_groups.h"

namespace plax {

// The two transmissions of one video stream.
struct VideoStreamTransmissions {
  std::shared_ptr<VideoTransmission> regular;
  std::shared_ptr<VideoTransmission> key;

  const std::shared_ptr<VideoTransmission>& of(MediaKind kind) const {
    return kind == MediaKind::kKeyVideo ? key : regular;
  }
};

// What the receive side counts of a member since the last report.
struct MemberCounts {
  std::atomic<uint32_t> audio_packets = 0;  // Delivered to the audio client.
  std::atomic<uint32_t> video_frames = 0;   // Handed to the jitter buffer.
  std::atomic<uint32_t> audio_bytes = 0;
  std::atomic<uint32_t> video_bytes = 0;
  // Broadcasts as they arrive, before any repair.
  std::atomic<uint32_t> audio_broadcasts = 0;
  std::atomic<uint32_t> video_broadcasts = 0;
  std::atomic<uint32_t> key_broadcasts = 0;
  // Fragments that the FEC decoders passed on to frame assembly.
  std::atomic<uint32_t> video_packets_handled = 0;
  std::atomic<uint32_t> key_packets_handled = 0;

  // Written by the check-packet worker, taken by the report once a period.
  void on_fragment_filed(bool key, bool new_frame) {
    ++(key ? key_packets_handled : video_packets_handled);
    if (key && new_frame) ++key_frames_begun_;
  }
  void on_frame_whole(int64_t merge_delay_ms) {
    if (merge_delay_ms < 0) return;  // The clock went back.
    merge_delay_sum_ms_ += static_cast<uint64_t>(merge_delay_ms);
    ++merged_frames_;
  }
  void on_key_frame_whole() { key_frames_to_whole_ = key_frames_begun_.exchange(0); }
  // The mean time from a frame's first fragment to its completion; nothing without frames.
  std::optional<int32_t> take_merge_delay_ms() {
    const uint32_t frames = merged_frames_.exchange(0);
    const uint64_t sum_ms = merge_delay_sum_ms_.exchange(0);
    if (frames == 0) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(sum_ms / frames));
  }
  // How many key frames were begun until the period's last whole one; 0 when none came whole.
  int32_t take_key_frames_to_whole() {
    return static_cast<int32_t>(key_frames_to_whole_.exchange(0));
  }

 private:
  std::atomic<uint64_t> merge_delay_sum_ms_ = 0;
  std::atomic<uint32_t> merged_frames_ = 0;
  std::atomic<uint32_t> key_frames_begun_ = 0;
  std::atomic<uint32_t> key_frames_to_whole_ = 0;
};

class Member : public MemberFacts {
 public:
  Member(uint64_t member_uid, uint8_t protocol_version, std::shared_ptr<AudioTransmission> audio,
         MediaCiphers ciphers);

  // Null when the member has no such stream, or not yet.
  std::shared_ptr<VideoTransmission> video(uint32_t ssrc, MediaKind kind) const;
  // Makes the stream's two transmissions with `make` unless they exist. True when it made them.
  bool add_video_stream(uint32_t ssrc,
                        const std::function<VideoStreamTransmissions(uint32_t ssrc)>& make);
  std::vector<VideoStreamTransmissions> video_streams() const;
  // Lets go each stream that is no longer published, as when the member's relogin has numbered
  // its streams afresh, or the member has withdrawn a layer and then published another.
  void drop_unpublished_video_streams(const std::vector<uint32_t>& published);

  const uint64_t uid;
  std::atomic<uint8_t> version;
  // Packets heard since the last online check; a member that stays at 0 has gone.
  std::atomic<int32_t> echo_count = 1;
  const std::shared_ptr<AudioTransmission> audio;
  const MediaCiphers ciphers;
  MemberCounts counts;

  // The member's receive worker.
  bool low_replaced_high = false;  // Its low stream stands in for the high one.
  LossCount audio_loss;

  // The check-packet worker.
  struct Frames {
    FrameAssembler regular;
    FrameAssembler key;
    ProtectionGroups groups;            // Of the regular frames.
    uint32_t newest_key_frame_num = 0;  // 0 until a key frame is whole; only grows otherwise.
    bool key_frame_received = false;
    LossCount regular_loss;
    LossCount key_loss;
    // Of the last first fragment that carried the frame head; a frame whose first fragment is
    // another is taken to have it.
    uint64_t last_timestamp_ms = 0;
  } frames;
  FrameDelayTracker frame_delay;  // Tracked by the check-packet worker.
  // Set by the receive worker at a switch of stream; the check-packet worker then starts anew.
  std::atomic<bool> stream_switched = false;

 private:
  mutable std::mutex mutex_;  // Guards the map.
  std::map<uint32_t, VideoStreamTransmissions> video_;
};

}  // namespace plax
