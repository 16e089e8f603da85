// The receive side of a call's media. Broadcasts of the other members run on each member's receive
// worker into that member's transmissions; what their FEC decoders pass on runs on the single
// check-packet worker, where audio goes to the audio client and video fragments become frames for
// the member's jitter buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "base/log_throttle.h"
#include "engine/qos/qos_encap_layer.h"
#include "engine/session/frame_pull.h"
#include "engine/session/media_plane.h"
#include "engine/session/member_table.h"
#include "engine/session/stream_directory.h"
#include "engine/signalling/subscribe_module.h"
#include "engine/video/video_jitter_buffer_manager.h"

namespace plax {

// What the receive side counts for the whole call.
struct ReceiveCounts {
  std::atomic<uint64_t> audio_packets = 0;  // Delivered.
  std::atomic<uint64_t> video_frames = 0;   // Whole, and handed on.
  std::atomic<uint64_t> video_broadcasts = 0;
  std::atomic<uint64_t> undecryptable = 0;
};

class MediaReceiver {
 public:
  struct Links {
    QosEncapLayer& qos;
    MemberTable& members;
    StreamDirectory& streams;
    PlaxVideoJitterBufferManager& jitter_buffers;
    FramePull& frame_pull;  // told of each frame and key-frame request handed to a buffer
    const SubscribeModule& signalling;
    // Meeting members join by their media; on the session thread.
    std::function<void(uint64_t uid, uint8_t version)> join;
    // On the receive worker, after a packet went to one of a member's transmissions.
    std::function<void(const Transmission& transmission)> on_unpacked;
    // On the session thread: each video broadcast's sender and command while the signalling
    // holds announcements back until media shows whose their streams are, else at most one a
    // second of each member; and at most once a second, while announcements are held back, each
    // member whose media comes.
    std::function<void(uint64_t uid, Command command)> on_video_of_member;
    std::function<void(uint64_t uid)> on_periodic_member_media;
  };

  MediaReceiver(const SessionServices& services, Links links);

  // Points a new member's transmissions here.
  void wire_audio(Member& member);
  // `fec_version` is the FEC head form that the member writes.
  VideoStreamTransmissions make_video_stream(uint64_t uid, uint32_t ssrc, int fec_version);

  // Our own outgoing packet as if `header.src_id` had sent it, on that member's receive worker.
  void handle_loopback(const SUPER_HEADER& header, const Bytes& packet);

  // Marks a key-frame request in the member's jitter buffer. Any thread.
  void mark_key_frame_request(uint64_t uid) const;

  const ReceiveCounts& counts() const { return counts_; }

 private:
  bool admit(const RecvPacket& packet, MediaKind kind);
  void tell_of_media(uint64_t uid, MediaKind kind, Command command);
  // `data` is the broadcast's transmission packet.
  void answer_with_feedback(const SUPER_HEADER& header, ByteView data, MediaKind kind,
                            bool network);
  void handle_broadcast(const RecvPacket& packet, MediaKind kind);
  void take_video(Member& member, Command command, MediaKind kind, ByteView data, uint32_t tsn);
  void count_arrival(Member& member, const SUPER_HEADER& header, MediaKind kind, uint32_t tsn,
                     size_t size);
  uint32_t select_stream(Member& member, Command command, uint32_t tsn);

  // On the check-packet worker.
  void deliver_audio(uint64_t uid, const Bytes& payload, uint32_t packet_id, bool retransmitted,
                     bool recovered);
  void assemble_video(uint64_t uid, MediaKind kind, const Bytes& payload,
                      const UnpackedPacket& values);
  void track_frame_delay(Member& member, uint32_t ssrc, uint16_t index, ByteView fragment,
                         int64_t received_ms, bool key);
  void hand_on_frames(Member& member, MediaKind kind, uint32_t ssrc);
  // The frame's readable bytes, which may be taken from it; nothing, with its count and log,
  // when it does not decrypt.
  std::optional<Bytes> open_frame(Member& member, AssembledFrame& frame);
  void hand_on(Member& member, MediaKind kind, uint32_t ssrc, const AssembledFrame& frame,
               Bytes readable);

  SessionContext& context_;
  Route& route_;
  ThreadManager& workers_;
  const std::function<void()> on_media_received_;
  const std::function<void(const SUPER_HEADER&)> on_member_media_;
  Links links_;
  ReceiveCounts counts_;
  // Session thread: when each member's media was last told of, in ms; and its video, while no
  // announcement waits for its media.
  std::map<uint64_t, int64_t> media_told_ms_;
  std::map<uint64_t, int64_t> video_told_ms_;
  // Any worker: video that no stream of its member here takes, which a member may send at any
  // rate.
  std::mutex unplaced_video_mutex_;
  LogThrottle unplaced_video_log_;
  LogThrottle unsubscribed_video_log_;
};

}  // namespace plax
