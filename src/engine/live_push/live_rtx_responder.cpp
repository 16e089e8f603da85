/*
 * Turns the carried packet of a type-42 datagram from the server into packets to send back. The
 * first byte picks the path: NACKs go through `respond`, which looks the sequences up in the audio
 * or video transmission and wraps what it finds, and afterwards `flush_nacks` adds our own pending
 * NACKs to the same outcome. The caller frames the results with `type42_datagram`. The padding
 * path is separate: it builds a finished datagram from a fresh tag, sharing the tag allocator with
 * the packers.
 */
#include "engine/live_push/live_rtx_responder.h"

#include "base/engine_log.h"
#include "engine/protocol/live_packets.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/wire.h"

namespace plax {

using PLAX_UDP_LIVE::PacketType;
using PLAX_UDP_LIVE::PlaxUDPLiveHeader;

// Reads the tag's number low byte first: 0x34 0x12 in bytes 1 and 2 give 0x1234. A packet of fewer
// than three bytes has none and gives 0.
uint16_t type42_sequence(ByteView carried) {
  return carried.size() < 3 ? 0 : static_cast<uint16_t>(carried[1] | carried[2] << 8);
}

Bytes type42_datagram(uint64_t cid, ByteView carried) {
  PlaxUDPLiveHeader header;
  header.type = PacketType::kRtx;
  header.pusher_flag = true;
  header.long_cid = true;
  header.mark_a = true;
  header.cid = cid;
  header.transport_seq = type42_sequence(carried);
  return wire::make_datagram(header, TurnData(to_bytes(carried)));
}

LiveRtxResponder::LiveRtxResponder() {
  any_age_packer_.set_tag_type(TagType::kRtxAnyAge);
}

LiveRtxResponder::Outcome LiveRtxResponder::on_carried_packet(ByteView carried,
                                                              AudioTransmission* audio,
                                                              VideoTransmission* video,
                                                              int64_t now_ms,
                                                              const ResendGate& may_leave) {
  Outcome outcome;
  // An empty packet counts as padding, so its missing first byte is not read.
  const auto kind = carried.empty() ? TagType::kPadding : static_cast<TagType>(carried[0]);
  switch (kind) {
    case TagType::kNack:
      respond(nack_packer_.unpack(carried), false, audio, video, now_ms, may_leave, outcome);
      break;
    case TagType::kNackAnyAge:
      respond(nack_packer_.unpack(carried), true, audio, video, now_ms, may_leave, outcome);
      break;
    case TagType::kRtx:
      rtx_packer_.unpack(0, carried);  // Nothing of ours comes back this way.
      break;
    case TagType::kPadding:
    case TagType::kPaddingAlt:
    case TagType::kRtxAnyAge:
      break;
    default:
      if (unknown_kind_lines_.admit(now_ms)) {
        ELOG(kWarning, "[VOIP] -BWE: Unkown padding type %u (%" PRIu64 " such lines held back)",
             static_cast<unsigned>(kind), unknown_kind_lines_.held_back());
      }
  }
  // Runs whatever kind arrived, padding included, so our own NACKs go out on the server's traffic
  // and need no timer.
  flush_nacks(now_ms, outcome);
  return outcome;
}

void LiveRtxResponder::respond(const std::vector<NackRequest>& requests, bool any_age,
                               AudioTransmission* audio, VideoTransmission* video, int64_t now_ms,
                               const ResendGate& may_leave, Outcome& outcome) {
  RtxPacker& packer = any_age ? any_age_packer_ : rtx_packer_;
  // Only a resend that leaves counts as sent: one too long to wrap never does.
  const ResendGate datagram_may_leave = [&](size_t packet_bytes) {
    // The length is tried first: `may_leave` may spend budget, and a resend too long to wrap must
    // not cost any.
    const auto wrapped = packer.grouped_size(packet_bytes);
    return wrapped && (!may_leave || may_leave(*wrapped + kType42FramingBytes));
  };
  bool video_missing = false;
  const NackRequest* first_unknown = nullptr;
  size_t unknown_items = 0;
  for (const NackRequest& request : requests) {
    RtxAnswer answer;
    switch (request.media_type) {
      case MediaKind::kAudio:
        if (audio)
          answer = audio->get_retransmissions(request.sequences, MediaKind::kAudio, any_age,
                                              datagram_may_leave);
        break;
      case MediaKind::kVideo:
      case MediaKind::kKeyVideo:
        if (video) {
          answer = video->get_retransmissions(request.sequences, request.media_type, any_age,
                                              datagram_may_leave);
          // Gathered over all requests, so several with lost video lead to one key frame.
          video_missing |= answer.need_key_frame;
        }
        break;
      default:
        if (!first_unknown) first_unknown = &request;
        ++unknown_items;
    }
    if (!answer.packets.empty()) {
      packer.add_packets({.uid = request.uid,
                          .ssrc = request.ssrc,
                          .media_type = request.media_type,
                          .packets = std::move(answer.packets)});
      // At once: the packer holds one request a stream and kind, and two of a request could
      // otherwise meet there.
      for (PackedItem& item : packer.pack(false)) outcome.carried.push_back(std::move(item.bytes));
    }
  }
  if (first_unknown && unknown_request_lines_.admit(now_ms)) {
    ELOG(kWarning,
         "[VOIP] -BWE: Unkown Nack request type %u from %u, %zu such items in the request (%" PRIu64
         " such lines held back)",
         static_cast<unsigned>(first_unknown->media_type), first_unknown->ssrc, unknown_items,
         unknown_request_lines_.held_back());
  }
  // Exactly 650 ms is still too soon: after a request at 1000, the next is possible from 1651.
  if (video_missing && now_ms - last_key_frame_request_ms_ > kKeyFrameRequestIntervalMs) {
    last_key_frame_request_ms_ = now_ms;
    outcome.need_key_frame = true;
    ELOG_SINK(kInfo, "#bbr_test send_i_frame_becase_nack_more_than_650ms");
  }
}

void LiveRtxResponder::flush_nacks(int64_t now_ms, Outcome& outcome) {
  // At most one batch in 20 ms; what is pending stays in the packer for a later packet.
  if (now_ms - last_nack_flush_ms_ < kNackFlushIntervalMs) return;
  last_nack_flush_ms_ = now_ms;
  for (PackedItem& item : nack_packer_.pack()) outcome.carried.push_back(std::move(item.bytes));
}

// `filler_bytes` counts the zeros alone: the datagram is longer by the tag and the framing. The
// tag's number is both written into the header and returned in `sequence`, so the caller can note
// the packet under it.
Bytes LiveRtxResponder::padding_datagram(uint64_t cid, size_t filler_bytes, uint16_t& sequence) {
  const TsnTag tag = tags_->alloc(TagType::kPadding);
  const auto tag_bytes = tag.bytes();
  Bytes carried(tag_bytes.begin(), tag_bytes.end());
  carried.resize(carried.size() + filler_bytes, 0);
  sequence = type42_sequence(carried);
  return type42_datagram(cid, carried);
}

}  // namespace plax
