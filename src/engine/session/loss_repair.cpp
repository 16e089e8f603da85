#include "engine/session/loss_repair.h"

#include <limits>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/protocol/media_messages.h"
#include "engine/recovery/packed_item.h"
#include "engine/session/feedback_handlers.h"

namespace plax {
namespace {

constexpr uint8_t kLastUidPackingVersion = 51;

bool is_video(MediaKind kind) {
  return kind == MediaKind::kVideo || kind == MediaKind::kKeyVideo;
}

// Of audio or video.
void take_retransmission(const Member& member, uint32_t ssrc, MediaKind kind, ByteView packet) {
  if (kind == MediaKind::kAudio) {
    member.audio->input_marked_packet(packet);
  } else if (const auto video = member.video(ssrc, kind)) {
    video->unpack_video_packet(packet, kind, ssrc);
  }
}

}  // namespace

LossRepair::LossRepair(const SessionServices& services, QosEncapLayer& qos, MemberTable& members,
                       StreamDirectory& streams, MediaSender& sender,
                       std::function<bool()> high_stream_paused)
    : context_(services.context),
      route_(services.route),
      workers_(services.workers),
      qos_(qos),
      members_(members),
      streams_(streams),
      sender_(sender),
      high_stream_paused_(std::move(high_stream_paused)),
      nack_timer_(
          services.context.loop, [this] { send_nacks(); }, [this] { return nothing_missing(); }) {
  any_age_rtx_->set_tag_type(TagType::kRtxAnyAge);
  services.commands.add(Command::kRtx, Senders::kRelay | Senders::kPeer, this,
                        &LossRepair::handle_repair);
}

void LossRepair::start() {
  if (context_.config.no_arq) return;
  nack_timer_.start(context_.period_ms(context_.timing.nack_list, "start_nack_list_timer"));
}

void LossRepair::stop() {
  nack_timer_.stop();
  pass_clock_.reset();
  key_frame_times_.clear();
}

void LossRepair::on_member_version(uint8_t version) {
  if (context_.config.meeting || version > kLastUidPackingVersion) return;
  const std::lock_guard lock(mutex_);
  nacks_ = std::make_shared<NackPacker>(1, tags_);
  rtx_ = std::make_shared<RtxPacker>(1, tags_);
  any_age_rtx_ = std::make_shared<RtxPacker>(1, tags_);
  any_age_rtx_->set_tag_type(TagType::kRtxAnyAge);
}

std::shared_ptr<NackPacker> LossRepair::nacks() const {
  const std::lock_guard lock(mutex_);
  return nacks_;
}

std::shared_ptr<RtxPacker> LossRepair::rtx(bool any_age) const {
  const std::lock_guard lock(mutex_);
  return any_age ? any_age_rtx_ : rtx_;
}

// In every call mode, video calls included: while retransmission is on, the receive path leaves
// gaps in video to these requests and asks for no key frame of its own.
void LossRepair::send_nacks() {
  if (!qos_.conditions().arq_usable) return;
  if (!pass_clock_.start_pass(now_ms())) return;
  const std::shared_ptr<NackPacker> packer = nacks();
  for (const auto& member : members_.all()) {
    for (const NackRequest& request :
         nack_requests(*member, streams_.received(member->uid), streams_.audio_ssrc(member->uid))) {
      packer->add_nack(request);
    }
  }
  send(packer->pack(), MediaType::kNack);
}

bool LossRepair::nothing_missing() const {
  for (const auto& member : members_.all()) {
    if (member->audio && !member->audio->is_idle()) return false;
    for (const VideoStreamTransmissions& stream : member->video_streams()) {
      if (stream.regular && !stream.regular->is_idle()) return false;
      if (stream.key && !stream.key->is_idle()) return false;
    }
  }
  return true;
}

void LossRepair::on_received(const Transmission& transmission) {
  if (nack_timer_.asleep() && !transmission.is_idle()) nack_timer_.on_gap();
}

// Repair packets count for the peer's rate like its media, so they are answered with delay
// feedback before anything else, and in the downstream loss; alone in a two-party call there is
// nobody to answer.
void LossRepair::handle_repair(const RecvPacket& packet) {
  if (context_.turn_channel_state != ChannelState::kConnected && !context_.config.meeting) return;
  auto body = packet.parse<TurnData>();
  if (!body) return;
  Bytes payload = std::move(body->data);
  const auto tsn = leading_tsn(payload);
  if (!tsn) return;
  reply_with_delay_feedback(qos_, route_, context_.config, packet.header, *tsn,
                            MediaType::kAudioRtx);
  NetMonitor& monitor = context_.net_monitor;
  if (qos_.conditions().is_remote_bwe_compatible(packet.header)) {
    monitor.update_transport_seq(qos_.unwrap_seq(packet.header.transport_seq()));
  }
  monitor.update_seq_window(packet.header.src_id, *tsn, SequenceType::kRepair);
  const auto type = static_cast<TagType>(payload[0]);
  switch (type) {
    case TagType::kPadding:
    case TagType::kPaddingAlt:
    case TagType::kRtxAnyAge:
      return;
    case TagType::kNack:
    case TagType::kNackAnyAge:
      return answer(nacks()->unpack(payload), type == TagType::kNackAnyAge);
    case TagType::kRtx:
      break;
    default:
      if (logs_.unknown_kind.admit(now_ms())) {
        ELOG(kWarning, "[VOIP] -BWE: Unkown padding type %u (%" PRIu64 " such lines held back)",
             static_cast<unsigned>(type), logs_.unknown_kind.held_back());
      }
      return;
  }
  hand_out_retransmissions(packet.header.src_id, payload);
}

uint32_t LossRepair::requested_ssrc(const NackRequest& request) const {
  if (request.has_stream_ssrc) return request.ssrc;
  if (request.has_client_id) {
    const uint32_t high = qos_.get_ssrc_by_simulcast_res(VideoSimulcastRes::kHigh);
    if (high == 0) ELOG_SINK(kError, "nack cannot find bigstream");
    return high;
  }
  ELOG_SINK(kError, "nack list without ssrc or client id");
  return 0;
}

// Requests name our own streams; one for another member's is a mistake of the sender's. Video
// goes first, then audio, each in datagrams of its own. A request for any age asks for video
// however long ago it was sent, and its answers carry their own tag.
void LossRepair::answer(const std::vector<NackRequest>& requests, bool any_age) {
  if (!qos_.conditions().arq_usable) return;
  std::vector<NackRequest> ours;
  ours.reserve(requests.size());
  size_t others = 0;
  uint64_t other_uid = 0;
  for (const NackRequest& request : requests) {
    if (request.has_client_id && request.uid != context_.config.client_id) {
      if (others++ == 0) other_uid = request.uid;
      continue;
    }
    ours.push_back(request);
    ours.back().ssrc = requested_ssrc(request);
  }
  const int64_t now = now_ms();
  if (others > 0 && logs_.nack_for_another.admit(now)) {
    ELOG(kWarning,
         "[VOIP] Unkown uid %" PRIu64 " in nack list, %zu requests; %" PRIu64 " lines held back",
         other_uid, others, logs_.nack_for_another.held_back());
  }
  answer_video(ours, any_age, now);
  answer_audio(ours, any_age);
}

// Video that is no longer held, or no longer worth sending, is made good by a key frame.
void LossRepair::answer_video(const std::vector<NackRequest>& requests, bool any_age,
                              int64_t now_ms) {
  const std::shared_ptr<RtxPacker> packer = rtx(any_age);
  const bool high_paused = high_stream_paused_ && high_stream_paused_();
  for (const NackRequest& request : requests) {
    if (!is_video(request.media_type)) continue;
    const VideoSimulcastRes layer = ssrc_to_stream_index(request.ssrc);
    if (high_paused && layer == VideoSimulcastRes::kHigh) continue;
    const auto transmission = sender_.own_video(request.ssrc).of(request.media_type);
    if (!transmission) {
      if (request.media_type == MediaKind::kVideo) {
        ELOG_SINK(kDebug, "nack cannot find video transmission");
      }
      continue;
    }
    // What still waits in the pacer is on its way: a copy would only go out ahead of it.
    const std::vector<uint32_t> sent =
        qos_.left_the_pacer(request.ssrc, request.media_type, request.sequences);
    if (sent.size() < request.sequences.size() && logs_.still_in_pacer.admit(now_ms)) {
      ELOG(kInfo,
           "nack for %zu video packets of ssrc:%u still in the pacer; %" PRIu64 " lines held back",
           request.sequences.size() - sent.size(), request.ssrc, logs_.still_in_pacer.held_back());
    }
    RtxAnswer found = transmission->get_retransmissions(sent, request.media_type, any_age);
    const auto& force_key_frame = context_.callbacks.video_force_I_frame_callback;
    const bool key_frame_due =
        found.need_key_frame && force_key_frame &&
        key_frame_times_.due(request.ssrc, now_ms, qos_.round_trips().first_rtt_ms);
    const KeyFrameAnswer answer =
        key_frame_due ? qos_.on_key_frame_asked(layer) : KeyFrameAnswer{.make = false};
    // The key frame makes good what these would have repaired.
    if (answer.dropped) found.packets.clear();
    if (!found.packets.empty()) {
      packer->add_packets(
          {context_.config.client_id, request.ssrc, request.media_type, std::move(found.packets)});
    }
    if (answer.make) {
      force_key_frame(1, layer);
      ELOG_SINK(kInfo, "#bbr_test send_i_frame_becase_nack_more_than_650ms");
    }
  }
  send(packer->pack(context_.config.meeting), MediaType::kVideoRtx);
}

void LossRepair::answer_audio(const std::vector<NackRequest>& requests, bool any_age) {
  const std::shared_ptr<AudioTransmission> audio = sender_.own_audio();
  if (!audio) return;
  const std::shared_ptr<RtxPacker> packer = rtx(any_age);
  for (const NackRequest& request : requests) {
    if (request.media_type != MediaKind::kAudio) continue;
    RtxAnswer found = audio->get_retransmissions(request.sequences, MediaKind::kAudio, any_age);
    auto grouped = group_audio_answers(found.sequences, found.packets, found.redundancy_count);
    if (!grouped) ELOG(kDebug, "send_audio_rtx_packet is error");
    std::vector<Bytes> packets = grouped ? std::move(*grouped) : std::move(found.packets);
    if (packets.empty()) continue;
    packer->add_packets(
        {context_.config.client_id, request.ssrc, MediaKind::kAudio, std::move(packets)});
  }
  // The pacer queues audio retransmissions under no stream.
  auto packets = packer->pack(context_.config.meeting);
  for (PackedItem& item : packets) item.ssrc = 0;
  send(packets, MediaType::kAudioRtx);
}

// Each item names the member whose stream it repairs, by id or by stream. A member sends again
// only what it sent, so an item is taken only for a stream of the datagram's sender: the relay
// passes a member's retransmissions on to all who take its sound, or its layer, whatever their
// items name. It goes to the member's receive worker, after the media that waits there already.
void LossRepair::hand_out_retransmissions(uint64_t sender, ByteView payload) {
  for (PackedItem& item : rtx(false)->unpack(sender, payload)) {
    if (!context_.logged_in) return;
    std::optional<uint64_t> uid;
    uint32_t ssrc = item.ssrc;
    if (item.has_client_id) {
      uid = item.uid;
      ssrc = 0;
      for (const uint32_t published : streams_.published(item.uid)) {
        if (published != 0) ssrc = published;
      }
    } else if (item.has_stream_ssrc) {
      if (is_video(item.media_type)) uid = streams_.video_publisher(item.ssrc);
      if (item.media_type == MediaKind::kAudio) uid = streams_.audio_sender(item.ssrc);
    } else {
      ELOG(kError, "illegal rtx pkt");
      continue;
    }
    const std::shared_ptr<Member> member = uid ? members_.find(*uid) : nullptr;
    if (!member) {
      if (!logs_.rtx_for_nobody.admit(now_ms())) continue;
      ELOG(kWarning,
           "[VOIP] Unkown uid %" PRIu64
           " in rtx list, has_client_id = %d, has_stream_ssrc = %d, stream_ssrc = %d; %" PRIu64
           " lines held back",
           item.uid, item.has_client_id, item.has_stream_ssrc, static_cast<int>(item.ssrc),
           logs_.rtx_for_nobody.held_back());
      continue;
    }
    if (member->uid != sender) {
      ++rtx_for_another_dropped_;
      if (!logs_.rtx_for_another.admit(now_ms())) continue;
      ELOG(kWarning,
           "[VOIP]drop rtx item for a stream of %" PRIu64 " from %" PRIu64
           ", has_client_id = %d, stream_ssrc = %u, media type %u; %" PRIu64 " dropped",
           member->uid, sender, item.has_client_id, item.ssrc,
           static_cast<unsigned>(item.media_type), rtx_for_another_dropped_);
      continue;
    }
    if (item.media_type != MediaKind::kAudio && !is_video(item.media_type)) {
      if (logs_.unknown_media.admit(now_ms())) {
        ELOG(kWarning,
             "[VOIP] -BWE: Unkown retransmission media type %u from %" PRIu64 "; %" PRIu64
             " lines held back",
             static_cast<unsigned>(item.media_type), member->uid, logs_.unknown_media.held_back());
      }
      continue;
    }
    workers_.invoke_on_recv_worker(
        [member, ssrc, kind = item.media_type, bytes = std::move(item.bytes)] {
          take_retransmission(*member, ssrc, kind, bytes);
        },
        member->uid, /*create=*/false);
  }
}

bool make_padding_datagram(const SUPER_HEADER& header, ByteView tag, Bytes& filler,
                           PPN::BlockBuffer& head) {
  constexpr size_t kMaxLength = std::numeric_limits<uint16_t>::max();
  const size_t payload_size = tag.size() + filler.size();
  if (payload_size > kMaxLength) return false;
  head.truncate(0);
  PPN::Pack pack(head);
  header.marshal(pack);
  // The body as `TurnData` writes it, a 16-bit length and the payload, up to the filler.
  pack.push_uint16(static_cast<uint16_t>(payload_size)).push(tag);
  const size_t datagram_size = pack.size() + filler.size();
  if (datagram_size > kMaxLength) return false;
  pack.replace_uint16(pack.offset(), static_cast<uint16_t>(datagram_size));
  filler.insert(filler.begin(), pack.data(), pack.data() + pack.size());
  return true;
}

bool LossRepair::make_padding_packet(PacedPacket& packet) {
  const auto tag = tags_->alloc(TagType::kPadding).bytes();
  if (!make_padding_datagram(route_.header(Command::kRtx), tag, packet.bytes, padding_head_)) {
    return false;
  }
  packet.destination = route_.media_destination();
  return true;
}

void LossRepair::send(const std::vector<PackedItem>& items, MediaType type) {
  for (const PackedItem& item : items) {
    sender_.send_media_packet(
        wire::make_datagram(route_.header(Command::kRtx), TurnData(item.bytes)), type, 0, item.ssrc,
        false);
  }
}

}  // namespace plax
