#include "engine/session/loss_repair.h"

#include "engine/protocol/media_messages.h"
#include "engine/recovery/packed_item.h"

namespace plax {
namespace {

// A tag and a body head, and at least a stream's id behind them.
constexpr size_t kShortestRepair = kArqHeadSize;
constexpr uint8_t kLastUidPackingVersion = 51;

}  // namespace

LossRepair::LossRepair(const SessionServices& services, QosEncapLayer& qos, MemberTable& members,
                       StreamDirectory& streams, MediaSender& sender)
    : context_(services.context),
      route_(services.route),
      workers_(services.workers),
      qos_(qos),
      members_(members),
      streams_(streams),
      sender_(sender),
      nack_timer_(services.context.loop) {
  any_age_rtx_->set_tag_type(TagType::kRtxAnyAge);
  services.commands.add(Command::kRtx, Senders::kRelay | Senders::kPeer, this,
                        &LossRepair::handle_repair);
}

void LossRepair::start() {
  if (context_.config.no_arq) return;
  const int period_ms = context_.period_ms(context_.timing.nack_list, "start_nack_list_timer");
  nack_timer_.start(period_ms, [this] { send_nacks(); });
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

void LossRepair::send_nacks() {
  if (!qos_.conditions().arq_usable) return;
  const std::shared_ptr<NackPacker> packer = nacks();
  for (const auto& member : members_.all()) {
    const auto ask = [&](uint32_t ssrc, MediaKind kind, Transmission& transmission) {
      NackRequest request{.uid = member->uid,
                          .ssrc = ssrc,
                          .media_type = kind,
                          .has_client_id = false,
                          .has_stream_ssrc = true,
                          .sequences = transmission.get_nack_list(kind)};
      packer->add_nack(request);
    };
    ask(streams_.audio_ssrc(member->uid), MediaKind::kAudio, *member->audio);
    for (const uint32_t ssrc : streams_.published(member->uid)) {
      if (const auto regular = member->video(ssrc, MediaKind::kVideo)) {
        ask(ssrc, MediaKind::kVideo, *regular);
      }
      if (const auto key = member->video(ssrc, MediaKind::kKeyVideo)) {
        ask(ssrc, MediaKind::kKeyVideo, *key);
      }
    }
  }
  send(packer->pack(), MediaType::kNack);
}

void LossRepair::handle_repair(const RecvPacket& packet) {
  acknowledge_arrival(packet);
  Bytes payload = packet.read<TurnData>().data;
  if (payload.size() < kShortestRepair) return;
  const auto tag = TsnTag::parse(payload);
  if (!tag) return;
  if (tag->type == TagType::kNack) return answer(nacks()->unpack(payload), false);
  if (tag->type == TagType::kNackAnyAge) return answer(nacks()->unpack(payload), true);
  if (tag->type != TagType::kRtx) return;
  const uint64_t sender = packet.header.src_id;
  workers_.invoke_on_recv_worker(
      [this, sender, payload = std::move(payload)] { take_retransmissions(sender, payload); },
      sender, /*create=*/false);
}

// The peer numbers its requests, answers and padding with the same transport-wide sequence as its
// media, so they must be acknowledged like media: unacknowledged, the peer takes them for lost and
// cuts its rate. In a meeting the relay acknowledges what it receives itself.
void LossRepair::acknowledge_arrival(const RecvPacket& packet) {
  const SUPER_HEADER& header = packet.header;
  if (qos_.conditions().meeting_mode ||
      header.version < CallConditions::kFirstTransportWideVersion) {
    return;
  }
  if (auto feedback = qos_.on_recv_transport_seq_packet(header, context_.config.client_id,
                                                        context_.config.channel_id)) {
    route_.send_packet(route_.media_destination(), feedback->header, feedback->body);
  }
}

// Every request is answered with what our own streams still hold. A request for any age asks for
// video however long ago it was sent; its answers carry their own tag, which receivers take for
// padding.
void LossRepair::answer(const std::vector<NackRequest>& requests, bool any_age) {
  const std::shared_ptr<RtxPacker> packer = rtx(any_age);
  for (const NackRequest& request : requests) {
    std::shared_ptr<Transmission> transmission;
    if (request.media_type == MediaKind::kAudio) {
      transmission = sender_.own_audio();
    } else if (request.media_type == MediaKind::kVideo ||
               request.media_type == MediaKind::kKeyVideo) {
      transmission = sender_.own_video(request.ssrc).of(request.media_type);
    }
    if (!transmission) continue;
    RtxAnswer found =
        transmission->get_retransmissions(request.sequences, request.media_type, any_age);
    if (found.packets.empty()) continue;
    packer->add_packets(
        {context_.config.client_id, request.ssrc, request.media_type, std::move(found.packets)});
  }
  const auto packets = packer->pack(context_.config.meeting);
  send(packets, MediaType::kVideoRtx);
}

void LossRepair::take_retransmissions(uint64_t sender, ByteView payload) {
  const auto member = members_.find(sender);
  if (!member) return;
  for (const PackedItem& item : rtx(false)->unpack(sender, payload)) {
    if (item.media_type == MediaKind::kAudio) {
      member->audio->input_marked_packet(item.bytes);
    } else if (const auto video = member->video(item.ssrc, item.media_type)) {
      video->unpack_video_packet(item.bytes, item.media_type, item.ssrc);
    }
  }
}

bool LossRepair::make_padding_packet(PacedPacket& packet) {
  const auto tag = tags_->alloc(TagType::kPadding).bytes();
  Bytes payload(tag.begin(), tag.end());
  payload.insert(payload.end(), packet.bytes.begin(), packet.bytes.end());
  packet.bytes = wire::make_datagram(route_.header(Command::kRtx), TurnData(payload));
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
