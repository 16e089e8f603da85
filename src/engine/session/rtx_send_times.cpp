#include "engine/session/rtx_send_times.h"

#include "base/engine_log.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/packet_tag.h"

namespace plax {

RtxSendTimes::RtxSendTimes(uint64_t own_uid, const MediaSender& sender,
                           const StreamDirectory& streams)
    : own_uid_(own_uid), sender_(sender), streams_(streams) {}

std::vector<RetransmittedPacket> RtxSendTimes::carried(ByteView datagram, RtxPacker& reader,
                                                       uint64_t own_uid) {
  const auto parsed = wire::parse<SUPER_HEADER, TurnData>(datagram);
  if (!parsed) return {};
  const TurnData& body = std::get<TurnData>(*parsed);
  if (body.data.empty()) {
    ELOG(kError, "[VOIP] handle_padding_packet_internal error !!!, size = %zu", datagram.size());
    return {};
  }
  if (body.data[0] != static_cast<uint8_t>(TagType::kRtx)) return {};
  std::vector<RetransmittedPacket> packets;
  for (const PackedItem& item : reader.unpack(own_uid, body.data)) {
    if (const auto tsn = leading_tsn(item.bytes)) packets.push_back({item.media_type, *tsn});
  }
  return packets;
}

void RtxSendTimes::on_sent(ByteView datagram, int64_t now_ms) {
  for (const RetransmittedPacket& packet : carried(datagram, reader_, own_uid_)) {
    switch (packet.kind) {
      case MediaKind::kAudio:
        if (const auto audio = sender_.own_audio()) audio->set_sent_time(packet.sequence, now_ms);
        break;
      case MediaKind::kVideo:
      case MediaKind::kKeyVideo:
        // Numbers are the session's, so only the stream that sent it knows the packet.
        for (const uint32_t ssrc : streams_.wanted()) {
          if (const auto video = sender_.own_video(ssrc).of(packet.kind)) {
            video->set_sent_time(packet.sequence, now_ms);
          }
        }
        break;
      default:
        ELOG(kWarning, "[VOIP] -BWE: Unkown retransmission media type %u",
             static_cast<unsigned>(packet.kind));
    }
  }
}

}  // namespace plax
