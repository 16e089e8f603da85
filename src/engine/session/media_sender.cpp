/*
 * Outgoing media passes through here in two stages. `send_audio` and `send_video` check a payload,
 * encrypt it if needed and hand it to the transmissions or the QoS layer; the packets that the
 * transmissions produce come back through `packet_output`, get a head and leave by
 * `send_media_packet`. An own stream needs `add_own_stream` before its packets can come back here
 * and, with encryption on, `on_stream_published` before its frames are accepted. Ciphers and
 * stream maps change under `mutex_`, and the send paths copy shared pointers out of them, so no
 * packet is encrypted with the lock held.
 */
#include "engine/session/media_sender.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/protocol/media_messages.h"

namespace plax {
namespace {

// A queue of more audio than this is hopeless, and new packets are dropped.
constexpr int32_t kMaxAudioBacklogMs = 2000;
// The time tag fills bytes 4 to 7, so a shorter payload would be read past its end.
constexpr size_t kAudioHeadBytes = 8;
// The 64-bit time tag starts at byte 4 and so ends before byte 12.
constexpr size_t kVideoTimeTagEnd = 12;
// One-to-one peers below this version get video commands that name no layer.
constexpr uint16_t kFirstSimulcastVersion = 52;

// Copied bytewise because the offset need not be aligned. The caller must have checked that
// `offset + 4` bytes are there; the value is taken in the machine's own byte order.
uint32_t read_u32(ByteView bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

uint64_t read_u64(ByteView bytes, size_t offset) {
  uint64_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace

// Versions 34 and 35 share form 2, while 36 and everything above it get form 3.
int fec_version_for(uint16_t version) {
  if (version <= 32) return 0;
  if (version == 33) return 1;
  if (version <= 35) return 2;
  return 3;
}

// The QoS layer shares the audio transmission, whose callback holds a bare `this`, so no packet
// may be produced once the sender is gone. Until `update_fec_versions` runs, the FEC head follows
// our own protocol version and not the call's.
MediaSender::MediaSender(SessionContext& context, Route& route, QosEncapLayer& qos,
                         const StreamDirectory& streams)
    : context_(context),
      route_(route),
      qos_(qos),
      streams_(streams),
      audio_(std::make_shared<AudioTransmission>(4, 5, TransmissionMode::kMediaSession,
                                                 context.config.no_arq)) {
  audio_->packet_output = [this](ByteView packet, const SendContext& send) {
    on_audio_packet(packet, send);
  };
  audio_->set_fec_version(fec_version_for(kProtocolVersion));
  audio_->enable(!context.config.no_arq);
  qos_.set_audio_transmission(audio_);
}

// The cipher is built before the lock is taken, which keeps the send worker from waiting on it. An
// unusable one is installed all the same: a null pointer here would mean that audio goes out
// unencrypted.
bool MediaSender::set_encryption(const MediaEncryption& encryption) {
  auto audio = encryption.on()
                   ? std::make_shared<const MediaCipher>(encryption.type, encryption.key)
                   : nullptr;
  const bool usable = !audio || audio->usable();
  const std::lock_guard lock(mutex_);
  encryption_ = encryption;
  audio_cipher_ = std::move(audio);
  return usable;
}

void MediaSender::on_stream_published(uint32_t ssrc) {
  const std::lock_guard lock(mutex_);
  if (!encryption_.on()) return video_ciphers_.clear();
  if (video_ciphers_.contains(ssrc)) return;
  video_ciphers_.emplace(ssrc,
                         std::make_shared<const MediaCipher>(encryption_.type, encryption_.key));
}

// The copy keeps the cipher alive for the packet in hand, even if `set_encryption` replaces it
// meanwhile.
std::shared_ptr<const MediaCipher> MediaSender::audio_cipher() const {
  const std::lock_guard lock(mutex_);
  return audio_cipher_;
}

// The two empty results must stay distinct: `send_video` sends the frame as it is when there is no
// optional, but drops it when the optional holds null.
std::optional<std::shared_ptr<const MediaCipher>> MediaSender::video_cipher(uint32_t ssrc) const {
  const std::lock_guard lock(mutex_);
  if (!encryption_.on()) return std::nullopt;
  const auto found = video_ciphers_.find(ssrc);
  return found == video_ciphers_.end() ? nullptr : found->second;
}

void MediaSender::add_own_stream(uint32_t ssrc) {
  const bool no_arq = context_.config.no_arq;
  const auto make = [&](int k, int n, MediaKind kind) {
    auto transmission =
        std::make_shared<VideoTransmission>(k, n, kind, TransmissionMode::kMediaSession, no_arq);
    // The key flag is fixed in the callback at creation, since `on_video_packet` gets nothing else
    // that tells the two transmissions apart.
    transmission->packet_output = [this, key = kind == MediaKind::kKeyVideo](
                                      ByteView packet, const SendContext& send) {
      on_video_packet(packet, send, key);
    };
    transmission->set_fec_version(fec_version_for(qos_.conditions().media_version()));
    transmission->enable(!no_arq);
    return transmission;
  };
  VideoStreamTransmissions stream;
  {
    const std::lock_guard lock(mutex_);
    if (video_.contains(ssrc)) return;
    stream = {make(6, 8, MediaKind::kVideo), make(4, 4, MediaKind::kKeyVideo)};
    video_.emplace(ssrc, stream);
  }
  // Called after the lock is released: the mutex is not recursive, so a call from there back into
  // `own_video` would otherwise block.
  qos_.set_video_transmissions(ssrc, stream.regular, stream.key);
}

// An unknown stream returns early and the QoS layer is not told. Key frames already counted for
// the stream stay until the next `take_key_frames_sent`.
void MediaSender::remove_own_stream(uint32_t ssrc) {
  {
    const std::lock_guard lock(mutex_);
    if (video_.erase(ssrc) == 0) return;
    video_ciphers_.erase(ssrc);
  }
  qos_.set_video_transmissions(ssrc, nullptr, nullptr);
}

VideoStreamTransmissions MediaSender::own_video(uint32_t ssrc) const {
  const std::lock_guard lock(mutex_);
  const auto found = video_.find(ssrc);
  return found == video_.end() ? VideoStreamTransmissions{} : found->second;
}

void MediaSender::set_rtt(uint32_t rtt_ms) {
  audio_->set_rtt(rtt_ms);
  for_each_video([rtt_ms](VideoTransmission& video) { video.set_rtt(rtt_ms); });
}

int MediaSender::audio_fec_version() const {
  const CallConditions call = qos_.conditions();
  // A relay with the newer audio redundancy repairs with the newest head, whoever takes part.
  if (call.meeting_mode && context_.new_audio_fec) return 3;
  return fec_version_for(call.media_version());
}

// Audio can get a newer head than video: with a media version of 33, video gets 1, but audio gets
// 3 in a meeting with `new_audio_fec`.
void MediaSender::update_fec_versions() {
  const int version = fec_version_for(qos_.conditions().media_version());
  audio_->set_fec_version(audio_fec_version());
  for_each_video([version](VideoTransmission& video) { video.set_fec_version(version); });
}

// `no_arq` is final: the transmissions were made disabled, and no later call here turns them on.
void MediaSender::enable_retransmission(bool enabled) {
  if (context_.config.no_arq) return;
  audio_->enable(enabled);
  for_each_video([enabled](VideoTransmission& video) { video.enable(enabled); });
}

// A meeting counts as having a peer whatever the channel state; otherwise the channel must be
// connected first.
bool MediaSender::has_peer() const {
  return context_.turn_channel_state == ChannelState::kConnected || context_.config.meeting;
}

void MediaSender::send_audio(ByteView payload) {
  if (context_.logouting) return;
  if (context_.config.use_bbr) {
    qos_.check_video_arq_buffer();
    qos_.drop_video_frame_if_need();
    // Without a rate there is no telling how long the queue is, so nothing is dropped.
    const int32_t queued_ms = backlog_ms(qos_.pacer_backlog().audio, qos_.bandwidth_estimate_bps());
    // Exactly 2000 ms still goes through; 2001 ms is dropped, before any work is spent on
    // encryption.
    if (queued_ms > kMaxAudioBacklogMs) {
      if (counts_.audio_packets % 10 == 0) {
        ELOG_DETAIL(kInfo, "handle_send_audio_packet audio_buf_time %d", queued_ms);
      }
      return;
    }
  }
  if (!has_peer() || payload.size() < kAudioHeadBytes) return;
  dumps_.write(std::nullopt, payload);

  const uint32_t time_tag = read_u32(payload, 4);
  last_audio_time_tag_ = time_tag;
  if (qos_.conditions().is_video()) note_av_gap(time_tag, last_video_time_tag_);
  const auto cipher = audio_cipher();
  // Declared outside the branch because `payload` becomes a view of these bytes and is used after
  // it.
  Bytes sealed;
  if (cipher) {
    auto encrypted = seal(*cipher, time_tag, MediaCiphers::kAudioClearBytes, payload);
    if (!encrypted) {
      ELOG_BOTH(kError, "[encryption] encrypt failed! skip this audio packet!");
      return;
    }
    sealed = std::move(*encrypted);
    payload = sealed;
  }
  audio_->send_audio_packet(payload, time_tag);
  ++counts_.audio_from_encoder;
}

// The unsigned difference stays right when a tag wraps: audio 5 less video 4294967291 gives 10.
// The absolute values are taken in 64 bits because the lowest `int32_t` has no positive
// counterpart. A failed exchange reloads `largest` and compares again, so a reset by
// `take_largest_av_gap_ms` in between is respected.
void MediaSender::note_av_gap(uint32_t audio_time_tag, uint32_t video_time_tag) {
  const auto gap = static_cast<int32_t>(audio_time_tag - video_time_tag);
  int32_t largest = largest_av_gap_ms_;
  while (std::abs(static_cast<int64_t>(gap)) > std::abs(static_cast<int64_t>(largest)) &&
         !largest_av_gap_ms_.compare_exchange_weak(largest, gap)) {
  }
}

// Looped packets leave before the counters. The byte count covers the whole datagram, and is read
// before the datagram is moved away.
void MediaSender::on_audio_packet(ByteView packet, const SendContext& send) {
  if (packet.empty()) return;
  if (context_.config.audio_loopback && loopback_) {
    return loopback_(route_.header(Command::kAudio), to_bytes(packet));
  }
  Bytes datagram = wire::make_datagram(route_.header(Command::kAudio), TurnData(to_bytes(packet)));
  ++counts_.audio_packets;
  counts_.audio_bytes += datagram.size();
  send_media_packet(std::move(datagram), MediaType::kAudio, send.time_tag, 0, false);
}

void MediaSender::send_video(ByteView frame, const OutgoingVideoInfo& info, int64_t accepted_ms) {
  if (context_.logouting) return;
  const auto ssrc = streams_.own_ssrc(info.layer);
  if (!ssrc) {
    ELOG(kError, "[VOIP]handle_send_video_packet error. not find video_simulcast_res");
    return;
  }
  if (!streams_.is_wanted(*ssrc)) {
    ELOG_SINK(kDebug, "[VOIP]drop video for no one sub ssrc:%x", *ssrc);
    return;
  }
  // Observer and periodic key-frame request come before the peer check, so they run even for a
  // frame that is then dropped.
  call_if_set(frame_observer_, *ssrc, info.encode_ms);
  force_key_frame_per_second(*ssrc, info.layer);
  if (!has_peer() || frame.size() < kVideoTimeTagEnd) {
    // The encoder goes on from this frame all the same, so the frames after it cannot be decoded
    // without it: its stream must start again at a key frame.
    if (!has_peer()) key_frame_owed_.insert(*ssrc);
    return;
  }
  if (info.key) {
    key_frame_owed_.erase(*ssrc);
  } else if (key_frame_owed_.contains(*ssrc)) {
    // Asked at each frame until one comes, since the encoder may space the key frames it makes.
    call_if_set(context_.callbacks.video_force_I_frame_callback, 1u, info.layer);
  }
  dumps_.write(info.layer, frame);

  const uint64_t time_tag = read_u64(frame, 4);
  // Only the high stream is compared with audio; its tag is cut to 32 bits to match the audio
  // tag's width.
  if (info.layer == VideoSimulcastRes::kHigh) {
    last_video_time_tag_ = static_cast<uint32_t>(time_tag);
    note_av_gap(last_audio_time_tag_, last_video_time_tag_);
  }
  // Must see the frame before encryption, after which `frame` views the sealed bytes.
  qos_.parse_h264_qp(frame, *ssrc);
  // Drawn before encryption because `seal` takes it, so a frame that fails to encrypt still uses
  // up its number.
  const uint32_t frame_num = StreamDirectory::next_frame_num(*ssrc);
  if (frame_num % 500 == 0) {
    ELOG(kInfo, "[VOIP]engine input video frame ssrc:%x frame seq_no:%u", *ssrc, frame_num);
  }
  const auto cipher = video_cipher(*ssrc);
  Bytes sealed;
  if (cipher) {
    if (!*cipher) {
      ELOG_BOTH(kError, "[encryption] encrypt failed! not find ssrc in video_encryption_map!");
      return;
    }
    auto encrypted = seal(**cipher, frame_num, MediaCiphers::kVideoClearBytes, frame);
    if (!encrypted) {
      ELOG_BOTH(kError, "[encryption] encrypt failed! skip this video frame!");
      return;
    }
    sealed = std::move(*encrypted);
    frame = sealed;
  }
  qos_.update_pacing(PacingEvent::kVideoSent);
  context_.frame_delays.add_send_time_tag(info.layer, time_tag, accepted_ms,
                                          static_cast<uint32_t>(frame.size()));
  qos_.pack_video_fec({frame, *ssrc, info.key, frame_num, time_tag});
  ++counts_.video_frames;
  if (info.key) {
    const std::lock_guard lock(mutex_);
    ++key_frames_sent_[*ssrc];
  }
}

// Swapping in an empty map under the lock puts each key frame in exactly one report.
std::map<uint32_t, uint32_t> MediaSender::take_key_frames_sent() {
  const std::lock_guard lock(mutex_);
  return std::exchange(key_frames_sent_, {});
}

void MediaSender::force_key_frame_per_second(uint32_t ssrc, VideoSimulcastRes layer) {
  const CallConditions call = qos_.conditions();
  if (!call.meeting_mode) return;
  const bool needed =
      call.meeting_min_version < KeyFrameEverySecond::kFirstVersionAskingForKeyFrames ||
      context_.bypass_live;
  if (!key_frames_.due(ssrc, now_ms(), needed)) return;
  call_if_set(context_.callbacks.video_force_I_frame_callback, 1u, layer);
}

// In a one-to-one call, a peer at version 51 gets the plain commands for any layer, and one at 52
// gets those of the layer.
Command MediaSender::video_command(uint32_t ssrc, bool key) const {
  const CallConditions call = qos_.conditions();
  if (!call.meeting_mode && call.peer_version < kFirstSimulcastVersion) {
    return key ? Command::kKeyVideo : Command::kVideo;
  }
  switch (ssrc_to_stream_index(ssrc)) {
    case VideoSimulcastRes::kHigh:
      return key ? Command::kKeyVideoHigh : Command::kVideoHigh;
    case VideoSimulcastRes::kMid:
      return key ? Command::kKeyVideoMid : Command::kVideoMid;
    case VideoSimulcastRes::kLow:
      if (low_replaces_high_) return key ? Command::kKeyVideoLowAsHigh : Command::kVideoLowAsHigh;
      return key ? Command::kKeyVideoLow : Command::kVideoLow;
    default:
      return Command::kVideoHigh;
  }
}

// The command is chosen per packet, so a pause of the high stream shows from the next low packet
// on, even within a frame.
void MediaSender::on_video_packet(ByteView packet, const SendContext& send, bool key) {
  const SUPER_HEADER header = route_.header(video_command(send.ssrc, key));
  if (context_.config.video_loopback && loopback_) return loopback_(header, to_bytes(packet));
  Bytes datagram = wire::make_datagram(header, TurnData(to_bytes(packet)));
  ++counts_.video_packets;
  counts_.video_bytes += datagram.size();
  send_media_packet(std::move(datagram), key ? MediaType::kKeyVideo : MediaType::kVideo,
                    send.time_tag, send.ssrc, send.last_of_frame);
}

// Pauses of the other layers change nothing here; resuming the high one restores the low stream's
// own commands.
void MediaSender::on_stream_pause(VideoSimulcastRes layer, bool paused) {
  if (layer == VideoSimulcastRes::kHigh) low_replaces_high_ = paused;
}

void MediaSender::send_media_packet(Bytes datagram, MediaType type, uint64_t time_tag,
                                    uint32_t ssrc, bool last_of_frame) {
  // Read once, so that the address sent to is also the one compared with the relay's below, even
  // if the route changes meanwhile.
  const Net::InetAddress destination = route_.media_destination();
  if (!qos_.is_pace_send_and_bandwidth_detect_off()) {
    PacedPacket packet{.bytes = std::move(datagram),
                       .destination = destination,
                       .media_type = type,
                       .capture_timestamp = time_tag,
                       .ssrc = ssrc,
                       .last_of_frame = last_of_frame};
    qos_.send_packet_to_pacer(std::move(packet));
    return;
  }
  // The datagram is passed here before it is sent; on the paced path this function makes no such
  // call.
  qos_.on_packet_pre_sent(datagram, ssrc);
  route_.send_datagram(destination, datagram);
  const bool video = type == MediaType::kVideo || type == MediaType::kKeyVideo;
  // Audio, and video that goes anywhere but the relay, is not reported.
  if (video && destination == route_.relay().turn_addr) qos_.on_video_sent_directly();
}

}  // namespace plax
