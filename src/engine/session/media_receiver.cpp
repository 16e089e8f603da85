#include "engine/session/media_receiver.h"

#include <cstring>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/protocol/audio_head.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/packet_tag.h"
#include "engine/session/feedback_handlers.h"
#include "engine/session/key_frame_intake.h"

namespace plax {
namespace {

constexpr uint32_t kSixtyMsFrameCode = 3;
// The oldest members' audio numbers do not count for the downstream loss.
constexpr uint8_t kFirstAudioWindowVersion = 34;
// The frame head's capture time stamp, behind its u32 size.
constexpr size_t kTimestampOffset = 4;
constexpr size_t kShortestFirstFragment = 16;
// The codes that a received video stream's transmissions start with, in source packets (k) per
// group of n; key frames are better protected. Every FEC head that arrives carries its group's
// own code.
constexpr FecGroupSize kReceivedVideoCode{.k = 4, .n = 5};
constexpr FecGroupSize kReceivedKeyVideoCode{.k = 4, .n = 6};
constexpr int64_t kMediaToldIntervalMs = 1000;
constexpr size_t kMediaToldSlack = 16;

// The capture time stamp of the frame head that a frame's first fragment begins with; media
// encryption leaves it in clear.
std::optional<uint64_t> timestamp_of_first_fragment(ByteView fragment) {
  if (fragment.size() < kShortestFirstFragment) return std::nullopt;
  uint64_t timestamp_ms;
  std::memcpy(&timestamp_ms, fragment.data() + kTimestampOffset, sizeof timestamp_ms);
  return timestamp_ms;
}

// The layer that a video command carries, before any stand-in.
VideoSimulcastRes wanted_layer(Command command) {
  switch (command) {
    case Command::kVideoMid:
    case Command::kKeyVideoMid:
      return VideoSimulcastRes::kMid;
    case Command::kVideoLow:
    case Command::kKeyVideoLow:
    case Command::kVideoLowAsHigh:
    case Command::kKeyVideoLowAsHigh:
      return VideoSimulcastRes::kLow;
    default:
      return VideoSimulcastRes::kHigh;
  }
}

bool is_low_as_high(Command command) {
  return command == Command::kVideoLowAsHigh || command == Command::kKeyVideoLowAsHigh;
}

bool is_high(Command command) {
  return command == Command::kVideoHigh || command == Command::kKeyVideoHigh;
}

// The handler's name in the log lines of its broadcasts.
const char* handler_name(MediaKind kind) {
  switch (kind) {
    case MediaKind::kAudio:
      return "audio";
    case MediaKind::kVideo:
      return "video";
    default:
      return "video_key";
  }
}

MediaType media_type_of(MediaKind kind) {
  switch (kind) {
    case MediaKind::kAudio:
      return MediaType::kAudio;
    case MediaKind::kVideo:
      return MediaType::kVideo;
    default:
      return MediaType::kKeyVideo;
  }
}

}  // namespace

MediaReceiver::MediaReceiver(const SessionServices& services, Links links)
    : context_(services.context),
      route_(services.route),
      workers_(services.workers),
      on_media_received_(services.on_media_received),
      on_member_media_(services.on_member_media),
      links_(std::move(links)) {
  const Senders senders = Senders::kRelay | Senders::kPeer;
  services.commands.add_on_worker(
      Command::kAudio, senders,
      [this](const RecvPacket& packet) {
        return !context_.config.audio_loopback && admit(packet, MediaKind::kAudio);
      },
      [this](const RecvPacket& packet) { handle_broadcast(packet, MediaKind::kAudio); });
  for (const Command command :
       {Command::kVideo, Command::kVideoLow, Command::kVideoMid, Command::kVideoHigh,
        Command::kVideoLowAsHigh, Command::kKeyVideo, Command::kKeyVideoLow, Command::kKeyVideoMid,
        Command::kKeyVideoHigh, Command::kKeyVideoLowAsHigh}) {
    const MediaKind kind = is_key_video(command) ? MediaKind::kKeyVideo : MediaKind::kVideo;
    services.commands.add_on_worker(
        command, senders,
        [this, kind](const RecvPacket& packet) {
          return !context_.config.video_loopback && admit(packet, kind);
        },
        [this, kind](const RecvPacket& packet) { handle_broadcast(packet, kind); });
  }
}

// On the session thread, so that a broadcast that makes its sender a member is then handled in
// full, as the member's, and that the delay feedback hears of the packets in the order and at the
// time they came, together with the repair datagrams, however far the workers are behind.
bool MediaReceiver::admit(const RecvPacket& packet, MediaKind kind) {
  if (context_.config.meeting) links_.join(packet.header.src_id, packet.header.version);
  // A sender that the call does not keep, as one past the cap on members, gets no receive worker,
  // nor feedback.
  if (!links_.members.find(packet.header.src_id)) {
    // In a two-party call the relay's media of another id may yet make it the peer.
    if (!context_.config.meeting) call_if_set(on_member_media_, packet.header);
    return false;
  }
  if (context_.turn_channel_state != ChannelState::kConnected) return false;
  const auto data = packet.turn_payload();
  if (!data) return false;
  tell_of_media(packet.header.src_id, kind, packet.header.command);
  call_if_set(on_member_media_, packet.header);
  answer_with_feedback(packet.header, *data, kind, /*network=*/true);
  return true;
}

// The relay sends each stream's media from its owner only, and names the sender, so what the
// member's media shows settles whose the stream is. While no announcement waits for its media, a
// member's video is told once a second, so that what it shows is known before a claim comes.
void MediaReceiver::tell_of_media(uint64_t uid, MediaKind kind, Command command) {
  const bool claims_on_hold = links_.signalling.HasClaimsOnHold();
  const int64_t now = now_ms();
  const auto is_due = [&](std::map<uint64_t, int64_t>& told_ms) {
    const auto [told, is_new] = told_ms.try_emplace(uid, now);
    if (!is_new && now - told->second < kMediaToldIntervalMs) return false;
    told->second = now;
    // Those who have left go now and then; the map stays near the size of the call.
    if (told_ms.size() > 2 * links_.members.size() + kMediaToldSlack) {
      std::erase_if(told_ms,
                    [this](const auto& entry) { return !links_.members.find(entry.first); });
    }
    return true;
  };
  if (kind != MediaKind::kAudio && (claims_on_hold || is_due(video_told_ms_))) {
    call_if_set(links_.on_video_of_member, uid, command);
  }
  if (claims_on_hold && is_due(media_told_ms_)) call_if_set(links_.on_periodic_member_media, uid);
}

// Every broadcast, heard or not, counts for the sender's rate and is answered with delay feedback;
// what the network brings counts in the transport-wide loss too.
void MediaReceiver::answer_with_feedback(const SUPER_HEADER& header, ByteView data, MediaKind kind,
                                         bool network) {
  const auto tsn = leading_tsn(data);
  if (!tsn) return;
  reply_with_delay_feedback(links_.qos, route_, context_.config, header, *tsn, media_type_of(kind));
  if (network && links_.qos.conditions().is_remote_bwe_compatible(header)) {
    context_.net_monitor.update_transport_seq(links_.qos.unwrap_seq(header.transport_seq()));
  }
}

void MediaReceiver::handle_loopback(const SUPER_HEADER& header, const Bytes& packet) {
  if (context_.turn_channel_state != ChannelState::kConnected) return;
  const Bytes body = PPN::serialize(TurnData(packet));
  const RecvPacket injected{{}, header, body};
  const MediaKind kind = header.command == Command::kAudio ? MediaKind::kAudio
                         : is_key_video(header.command)    ? MediaKind::kKeyVideo
                                                           : MediaKind::kVideo;
  answer_with_feedback(header, packet, kind, /*network=*/false);
  handle_broadcast(injected, kind);
}

void MediaReceiver::wire_audio(Member& member) {
  member.audio->set_remote_uid(member.uid);
  member.audio->unpacked_output = [this, uid = member.uid](const UnpackedPacket& packet) {
    if (context_.logouting) return;
    workers_.invoke_on_check_packet_worker(
        [this, uid, payload = to_bytes(packet.payload), id = packet.source_number,
         retransmitted = packet.retransmitted, recovered = packet.recovered] {
          deliver_audio(uid, payload, id, retransmitted, recovered);
        });
  };
}

VideoStreamTransmissions MediaReceiver::make_video_stream(uint64_t uid, uint32_t ssrc,
                                                          int fec_version) {
  const auto make = [&](FecGroupSize code, MediaKind kind) {
    auto transmission = std::make_shared<VideoTransmission>(
        code.k, code.n, kind, TransmissionMode::kMediaSession, context_.config.no_arq);
    transmission->set_fec_version(fec_version);
    transmission->unpacked_output = [this, uid, kind, ssrc](const UnpackedPacket& packet) {
      if (context_.logouting) return;
      UnpackedPacket values = packet;
      values.payload = {};
      values.ssrc = ssrc;
      workers_.invoke_on_check_packet_worker(
          [this, uid, kind, payload = to_bytes(packet.payload), values] {
            assemble_video(uid, kind, payload, values);
          });
    };
    return transmission;
  };
  return {make(kReceivedVideoCode, MediaKind::kVideo),
          make(kReceivedKeyVideoCode, MediaKind::kKeyVideo)};
}

void MediaReceiver::handle_broadcast(const RecvPacket& packet, MediaKind kind) {
  const uint64_t uid = packet.header.src_id;
  const auto payload = packet.turn_payload();
  if (!payload) return;
  const ByteView data = *payload;
  const auto leading = leading_tsn(data);
  if (!leading) {
    ELOG(kError,
         "[VOIP] handle_turn_%s_broadcast error !!!, header.src_id = %" PRIu64
         ", header.version = %d",
         handler_name(kind), uid, packet.header.version);
    return;
  }
  const uint32_t tsn = *leading;
  on_media_received_();
  if (const auto member = links_.members.find(uid)) {
    if (kind == MediaKind::kAudio) {
      if (context_.config.meeting || links_.signalling.IsAudioSubscribed()) {
        member->audio->unpack_audio_packet(data);
        call_if_set(links_.on_unpacked, *member->audio);
      }
    } else {
      take_video(*member, packet.header.command, kind, data, tsn);
    }
    count_arrival(*member, packet.header, kind, tsn, data.size());
  }
  links_.qos.stop_pace_send_for_incompatible_remote(packet.header);
}

void MediaReceiver::take_video(Member& member, Command command, MediaKind kind, ByteView data,
                               uint32_t tsn) {
  const uint32_t ssrc = select_stream(member, command, tsn);
  const auto transmission = member.video(ssrc, kind);
  if (!transmission) {
    const std::lock_guard lock(unplaced_video_mutex_);
    if (unplaced_video_log_.admit(now_ms())) {
      ELOG(kError,
           "[VOIP] handle_turn_%s_broadcast error, not find ssrc in video_transmission_map, "
           "header.src_id = %" PRIu64 ", ssrc = %u; %" PRIu64 " such lines held back",
           handler_name(kind), member.uid, ssrc, unplaced_video_log_.held_back());
    }
    return;
  }
  if (!links_.streams.update_received(member.uid, ssrc)) {
    const std::lock_guard lock(unplaced_video_mutex_);
    if (unsubscribed_video_log_.admit(now_ms())) {
      ELOG(kError,
           "[VOIP] handle_turn_%s_broadcast error, not find src_id in local_sub_map, "
           "header.src_id = %" PRIu64 "; %" PRIu64 " such lines held back",
           handler_name(kind), member.uid, unsubscribed_video_log_.held_back());
    }
  }
  if (context_.config.meeting || links_.signalling.IsSubscribed(member.uid, ssrc)) {
    transmission->unpack_video_packet(data, kind, ssrc);
    call_if_set(links_.on_unpacked, *transmission);
  }
}

// Counted also for a stream that is not set up, or not subscribed to. The audio of a member that
// numbers its packets transport-wide counts in that window, not in its own.
void MediaReceiver::count_arrival(Member& member, const SUPER_HEADER& header, MediaKind kind,
                                  uint32_t tsn, size_t size) {
  const auto bytes = static_cast<uint32_t>(size + SUPER_HEADER::kSize);
  NetMonitor& monitor = context_.net_monitor;
  ++member.echo_count;
  switch (kind) {
    case MediaKind::kAudio:
      monitor.update_audio_loss(member.uid, member.audio_loss.on_packet(tsn), tsn);
      if (header.version >= kFirstAudioWindowVersion &&
          !links_.qos.conditions().is_remote_bwe_compatible(header)) {
        monitor.update_seq_window(member.uid, tsn, SequenceType::kAudio);
      }
      ++member.counts.audio_broadcasts;
      member.counts.audio_bytes += bytes;
      return;
    case MediaKind::kVideo:
      monitor.update_seq_window(member.uid, tsn, SequenceType::kVideo);
      ++member.counts.video_broadcasts;
      ++counts_.video_broadcasts;
      break;
    default:
      monitor.update_seq_window(member.uid, tsn, SequenceType::kKeyVideo);
      ++member.counts.key_broadcasts;
      break;
  }
  member.counts.video_bytes += bytes;
}

// The member's stream of the command's layer. A switch between the high stream and the low one
// standing in for it restarts the member's jitter buffer and frame numbering once.
uint32_t MediaReceiver::select_stream(Member& member, Command command, uint32_t tsn) {
  const VideoSimulcastRes layer = wanted_layer(command);
  uint32_t ssrc = 0;
  for (const uint32_t published : links_.streams.published(member.uid)) {
    if (ssrc_to_stream_index(published) == layer) {
      ssrc = published;
      break;
    }
  }
  if (ssrc == 0) return 0;
  if (tsn % 500 == 0) {
    ELOG(kInfo, "[simulcast] received packet ssrc:%x, cmd:%d", ssrc, static_cast<int>(command));
  }
  const bool switch_to_low = is_low_as_high(command) && !member.low_replaced_high;
  const bool switch_back = is_high(command) && member.low_replaced_high;
  if (switch_to_low || switch_back) {
    ELOG(kInfo, "[simulcast] receive %s, reset jb, ssrc:%x",
         switch_to_low ? "low replace high" : "high replace low", ssrc);
    links_.jitter_buffers.reset_buffer(member.uid);
    member.low_replaced_high = switch_to_low;
    member.stream_switched = true;
    for (const auto& stream : member.video_streams()) {
      stream.regular->clear_video_nacks();
      stream.key->clear_video_nacks();
    }
  }
  return ssrc;
}

void MediaReceiver::deliver_audio(uint64_t uid, const Bytes& payload, uint32_t packet_id,
                                  bool retransmitted, bool recovered) {
  const auto member = links_.members.find(uid);
  if (!member) return;
  const auto head = QALVideoChatAudioHead::parse(payload);
  if (!head) {
    ELOG(kError, "QALVideoChatAudioHead::unmarshal error 1 %zu", payload.size());
    return;
  }
  if (head->frameSizeCode == kSixtyMsFrameCode) {
    if (const auto buffer = links_.jitter_buffers.find(uid)) buffer->audio_frame_size(60);
  }
  Bytes plain;
  ByteView delivered = payload;
  if (member->ciphers.on()) {
    auto opened =
        unseal(*member->ciphers.audio, head->timeTag, MediaCiphers::kAudioClearBytes, payload);
    if (!opened) {
      ++counts_.undecryptable;
      ELOG_BOTH(kError, "[encryption] decrypt failed! skip this audio packet!");
      return;
    }
    plain = std::move(*opened);
    delivered = plain;
  }
  const uint32_t fec_value = member->audio->get_last_fec_k_mark();
  if (!context_.config.media_off) {
    call_if_set(context_.callbacks.on_audio_packet, delivered, uid, packet_id, fec_value,
                retransmitted, recovered);
  }
  ++counts_.audio_packets;
  ++member->counts.audio_packets;
}

void MediaReceiver::assemble_video(uint64_t uid, MediaKind kind, const Bytes& payload,
                                   const UnpackedPacket& values) {
  const auto member = links_.members.find(uid);
  if (!member) return;
  Member::Frames& frames = member->frames;
  if (member->stream_switched.exchange(false)) frames.newest_key_frame_num = 0;

  const auto parsed = wire::parse<VIDEO_PACKET_HEADER, TurnData>(payload);
  if (!parsed) {
    ELOG(kError, "[VOIP]drop a malformed video fragment of %zu bytes from %" PRIu64, payload.size(),
         uid);
    return;
  }
  const auto& [head, fragment] = *parsed;
  const bool key = kind == MediaKind::kKeyVideo;
  const auto transmission = member->video(values.ssrc, kind);
  const GroupRange group{values.group_first, values.group_last};
  if (!key) {
    for (const GroupRange stale : frames.groups.record(group, head.frame_num, now_ms())) {
      if (transmission) transmission->clear_nack_range(stale.first, stale.last, kind);
    }
  }
  if (frames.newest_key_frame_num != 0 && head.frame_num <= frames.newest_key_frame_num) {
    if (transmission) transmission->clear_nack_range(values.group_first, values.group_last, kind);
    return;
  }
  FrameAssembler& assembler = key ? frames.key : frames.regular;
  const int64_t received_ms = now_ms();
  const auto added = assembler.add({head.frame_num, head.index, head.total, fragment.data,
                                    values.group_first, values.group_last, values.retransmitted},
                                   received_ms);
  if (added == FrameAssembler::Added::kRejected) return;
  member->counts.on_fragment_filed(key, added == FrameAssembler::Added::kNewFrame);
  if (key && !context_.config.media_off) {
    links_.jitter_buffers.note_key_fragment(uid, head.frame_num);
  }
  if (added == FrameAssembler::Added::kNewFrame) {
    track_frame_delay(*member, values.ssrc, head.index, fragment.data, received_ms, key);
  }
  if (head.index + 1 == head.total)
    context_.frame_delays.add_recv_time_tag(uid, head.frame_num, now_ms());
  const uint32_t lost =
      (key ? frames.key_loss : frames.regular_loss).on_packet(values.source_number);
  context_.net_monitor.update_video_loss(uid, key, lost, values.source_number);

  hand_on_frames(*member, kind, values.ssrc);
  if (assembler.drop_stale(now_ms()) > 0) mark_key_frame_request(uid);
  // Without retransmission nothing will fill a gap, so only a key frame helps: when frames of
  // both kinds wait, when key frames do, or when a group that carries one frame leaves another
  // waiting.
  if (!links_.qos.conditions().arq_usable &&
      ((!frames.regular.empty() && !frames.key.empty()) || frames.key.size() > 1 ||
       (!key && frames.regular.size() > 1 && frames.groups.frames_in(group) <= 1))) {
    mark_key_frame_request(uid);
  }
}

// A frame whose first fragment is too short to carry the frame head is not timed.
void MediaReceiver::track_frame_delay(Member& member, uint32_t ssrc, uint16_t index,
                                      ByteView fragment, int64_t received_ms, bool key) {
  Member::Frames& frames = member.frames;
  if (index == 0) {
    const auto timestamp_ms = timestamp_of_first_fragment(fragment);
    if (!timestamp_ms) return;
    frames.last_timestamp_ms = *timestamp_ms;
  }
  member.frame_delay.track(ssrc, frames.last_timestamp_ms, received_ms, !key);
}

void MediaReceiver::hand_on_frames(Member& member, MediaKind kind, uint32_t ssrc) {
  Member::Frames& frames = member.frames;
  const auto open = [&](AssembledFrame& frame) { return open_frame(member, frame); };
  if (kind == MediaKind::kVideo) {
    for (AssembledFrame& frame : frames.regular.take_complete()) {
      if (auto readable = open(frame)) hand_on(member, kind, ssrc, frame, std::move(*readable));
    }
    return;
  }
  // Later key frames wait for the next fragment: this one sweeps what is older than it.
  auto accepted = take_key_frame(frames, links_.qos.conditions().arq_usable, open);
  if (!accepted) return;
  member.counts.on_key_frame_whole();
  for (const NackWithdrawal& withdrawal : accepted->withdrawals) {
    if (const auto transmission = member.video(ssrc, withdrawal.kind)) {
      transmission->clear_nack_up_to(withdrawal.up_to, withdrawal.kind);
    }
  }
  hand_on(member, kind, ssrc, accepted->frame, std::move(accepted->readable));
}

std::optional<Bytes> MediaReceiver::open_frame(Member& member, AssembledFrame& frame) {
  if (!member.frames.key_frame_received) mark_key_frame_request(member.uid);
  member.counts.on_frame_whole(now_ms() - frame.created_ms);
  if (!member.ciphers.on()) return std::move(frame.bytes);
  auto opened =
      unseal(*member.ciphers.video, frame.frame_num, MediaCiphers::kVideoClearBytes, frame.bytes);
  if (!opened) {
    ++counts_.undecryptable;
    ELOG_BOTH(kError, "[encryption] decrypt failed! skip this video frame!");
  }
  return opened;
}

void MediaReceiver::hand_on(Member& member, MediaKind kind, uint32_t ssrc,
                            const AssembledFrame& frame, Bytes readable) {
  if (!context_.config.media_off) {
    links_.jitter_buffers.input_packet(
        {member.uid, ssrc, frame.frame_num,
         kind == MediaKind::kKeyVideo ? VideoFrameType::kKey : VideoFrameType::kDelta,
         frame.retransmitted, std::move(readable), member.version});
    links_.frame_pull.wake();
  }
  ++counts_.video_frames;
  ++member.counts.video_frames;
}

void MediaReceiver::mark_key_frame_request(uint64_t uid) const {
  if (!context_.strategy().key_frame_marks) return;
  if (const auto buffer = links_.jitter_buffers.find(uid)) {
    buffer->mark_key_frame_request();
    links_.frame_pull.wake();
  }
}

}  // namespace plax
