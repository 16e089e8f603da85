// The send side of a call's media: our own transmissions, the audio and video send paths, and the
// one exit of every media, retransmission and NACK datagram, directly or through the pacer.
//
// The send paths run on the "[engine]sender" worker, one packet at a time; streams are added on
// the session thread; `send_media_packet` may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "engine/qos/qos_encap_layer.h"
#include "engine/session/key_frame_every_second.h"
#include "engine/session/member.h"
#include "engine/session/outgoing_video.h"
#include "engine/session/route.h"
#include "engine/session/session_context.h"
#include "engine/session/stream_directory.h"
#include "engine/session/stream_dump_files.h"

namespace plax {

// The FEC head that a protocol version understands.
int fec_version_for(uint16_t protocol_version);

// What has left through the send paths.
struct SendCounts {
  std::atomic<uint64_t> audio_packets = 0;
  std::atomic<uint64_t> video_packets = 0;
  std::atomic<uint64_t> video_frames = 0;
  std::atomic<uint64_t> audio_from_encoder = 0;  // Packets handed to the audio transmission.
  std::atomic<uint64_t> audio_bytes = 0;
  std::atomic<uint64_t> video_bytes = 0;
};

class MediaSender {
 public:
  MediaSender(SessionContext& context, Route& route, QosEncapLayer& qos,
              const StreamDirectory& streams);

  // Later audio packets are encrypted by the new setting. A video stream keeps the cipher that it
  // was published with, as every peer's does, so that a change of key mid-call reaches a stream's
  // receivers only with a stream published afresh. False for a method that the cipher lacks.
  bool set_encryption(const MediaEncryption& encryption);
  // At a successful publish result for the stream: with encryption on it gets a cipher of the
  // setting in force, unless it has one; with encryption off every stream forgets its own.
  void on_stream_published(uint32_t ssrc);

  // Makes the two transmissions of an own stream, unless it has them. Session thread.
  void add_own_stream(uint32_t ssrc);
  // Lets a stream that another has replaced go, with its transmissions and its cipher.
  void remove_own_stream(uint32_t ssrc);
  std::shared_ptr<AudioTransmission> own_audio() const { return audio_; }
  VideoStreamTransmissions own_video(uint32_t ssrc) const;
  // Every own transmission follows the protocol version that our media must suit.
  void update_fec_versions();
  // That of the audio transmissions, ours and the members'.
  int audio_fec_version() const;
  void enable_retransmission(bool enabled);
  // Every own transmission answers requests for repair with this round trip in mind.
  void set_rtt(uint32_t rtt_ms);

  // `payload` begins with the audio head, whose second word is its time tag.
  void send_audio(ByteView payload);
  // `frame` begins with its head, whose 64-bit time tag follows its first word. `accepted_ms` is
  // when the facade took it.
  void send_video(ByteView frame, const OutgoingVideoInfo& info, int64_t accepted_ms);

  // With the start record's loopback switches, our own media goes here instead of to the network,
  // once as its datagram would be.
  using Loopback = std::function<void(const SUPER_HEADER& header, Bytes packet)>;
  void set_loopback(Loopback loopback) { loopback_ = std::move(loopback); }
  // Sees each frame that somebody wants, with the time it took to encode.
  void set_frame_observer(std::function<void(uint32_t ssrc, int64_t encode_ms)> observer) {
    frame_observer_ = std::move(observer);
  }

  // The QoS layer's callback: the low stream stands in for the paused high one.
  void on_stream_pause(VideoSimulcastRes layer, bool paused);

  void send_media_packet(Bytes datagram, MediaType type, uint64_t time_tag, uint32_t ssrc,
                         bool last_of_frame);

  const SendCounts& counts() const { return counts_; }
  // Key frames handed to each own stream since the last call.
  std::map<uint32_t, uint32_t> take_key_frames_sent();
  // The audio time tag less that of the high stream's video, the widest either way since the last
  // call; 0 outside video calls.
  int32_t take_largest_av_gap_ms() { return largest_av_gap_ms_.exchange(0); }

 private:
  // Both transmissions of every own video stream, under the lock.
  template <typename Apply>
  void for_each_video(Apply apply) {
    const std::lock_guard lock(mutex_);
    for (const auto& [ssrc, stream] : video_) {
      apply(*stream.regular);
      apply(*stream.key);
    }
  }
  void on_audio_packet(ByteView packet, const SendContext& context);
  void on_video_packet(ByteView packet, const SendContext& context, bool key);
  Command video_command(uint32_t ssrc, bool key) const;
  bool has_peer() const;
  void force_key_frame_per_second(uint32_t ssrc, VideoSimulcastRes layer);
  // Null without encryption.
  std::shared_ptr<const MediaCipher> audio_cipher() const;
  // Nothing without encryption; null for a stream that has no cipher.
  std::optional<std::shared_ptr<const MediaCipher>> video_cipher(uint32_t ssrc) const;
  // Of the send worker.
  void note_av_gap(uint32_t audio_time_tag, uint32_t video_time_tag);

  SessionContext& context_;
  Route& route_;
  QosEncapLayer& qos_;
  const StreamDirectory& streams_;
  const std::shared_ptr<AudioTransmission> audio_;
  std::atomic<bool> low_replaces_high_ = false;
  Loopback loopback_;
  std::function<void(uint32_t ssrc, int64_t encode_ms)> frame_observer_;
  SendCounts counts_;
  // The last time tags, of the send worker.
  uint32_t last_audio_time_tag_ = 0;
  uint32_t last_video_time_tag_ = 0;
  std::atomic<int32_t> largest_av_gap_ms_ = 0;
  KeyFrameEverySecond key_frames_;  // The send worker's.
  // The send worker's: own streams of which a frame was dropped, and no key frame sent since.
  std::set<uint32_t> key_frame_owed_;
  StreamDumpFiles dumps_{context_.config.stream_dump_dir};

  mutable std::mutex mutex_;  // Guards the five below.
  MediaEncryption encryption_;
  std::shared_ptr<const MediaCipher> audio_cipher_;
  std::map<uint32_t, std::shared_ptr<const MediaCipher>> video_ciphers_;
  std::map<uint32_t, VideoStreamTransmissions> video_;
  std::map<uint32_t, uint32_t> key_frames_sent_;
};

}  // namespace plax
