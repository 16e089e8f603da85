/*
 * Relays what one meeting member sends to the others. route_in_meeting records the arrival of
 * numbered packets and picks a route by command; the routes choose receivers by subscription,
 * stream ownership or target id. Media and repair packets leave through send_numbered, which gives
 * each receiver its own sequence, while notices are forwarded unchanged. Routing audio or video
 * leaves marks on the members, such as sends_low_as_high, that later packets depend on.
 * send_arrival_feedback is a separate step that reports the recorded arrivals back to their
 * senders.
 */
#include "service/meeting_router.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/protocol/media_messages.h"
#include "engine/protocol/packet_tag.h"
#include "engine/protocol/peer_messages.h"

namespace plax::service {
namespace {

// A repair payload is a TsnTag, this head, and groups of a u32 ssrc and its items.
constexpr uint8_t kGroupsBySsrc = 0x09;
constexpr size_t kRepairHeadBytes = TsnTag::kSize + 1;
constexpr uint8_t kLastItemBit = 0x80;
constexpr size_t kNackRangeBytes = 8;

// The bytes include the ssrc, so a group can be copied whole into another payload. They are a view
// and must not outlive that payload.
struct NackGroup {
  uint32_t ssrc;
  ByteView bytes;
};

// Up to the first one that is cut short.
std::vector<NackGroup> split_nack_groups(ByteView bytes) {
  std::vector<NackGroup> groups;
  while (true) {
    // The ssrc comes first, then items of a kind byte, a count byte and that many 8-byte ranges.
    // One item with two ranges makes a group of 4 + 2 + 16 = 22 bytes.
    size_t end = sizeof(uint32_t);
    for (bool last = false; !last;) {
      if (end + 2 > bytes.size()) return groups;
      last = (bytes[end] & kLastItemBit) != 0;
      end += 2 + bytes[end + 1] * kNackRangeBytes;
    }
    // The check in the loop covers only the two bytes that head an item; the ranges of the last
    // item are checked here.
    if (end > bytes.size()) return groups;
    groups.push_back({PPN::Unpack(bytes).pop_uint32(), bytes.first(end)});
    bytes = bytes.subspan(end);
  }
}

// Takes the datagram by value, because the number written into it differs for each receiver.
// Numbers are consecutive per receiver, so packets withheld by subscription leave no gaps that
// would look like loss. They wrap from 65535 to 0.
void send_numbered(Channel& channel, Member& to, Bytes datagram) {
  const uint16_t seq = to.next_transport_seq++;
  std::memcpy(&datagram[SUPER_HEADER::kTransportSeqOffset], &seq, sizeof seq);
  channel.forward(to, to.current_path, std::move(datagram));
}

VideoSimulcastRes layer_of(Command command) {
  switch (command) {
    case Command::kVideoLow:
    case Command::kKeyVideoLow:
      return VideoSimulcastRes::kLow;
    case Command::kVideoMid:
    case Command::kKeyVideoMid:
      return VideoSimulcastRes::kMid;
    // The low-as-high commands land here too and count as the high layer.
    default:
      return VideoSimulcastRes::kHigh;
  }
}

void route_audio(Channel& channel, const Member& sender, const Bytes& datagram) {
  for (Member* other : channel.others(sender)) {
    if (other->subscribed.sub_audio) send_numbered(channel, *other, datagram);
  }
}

void route_video(Channel& channel, Member& sender, const Incoming& incoming) {
  const Command command = incoming.header.command;
  const VideoSimulcastRes layer = layer_of(command);
  const bool is_low_as_high =
      command == Command::kVideoLowAsHigh || command == Command::kKeyVideoLowAsHigh;
  // Only high-layer packets change the flag; low and mid ones say nothing about it.
  // route_retransmission reads it later.
  if (layer == VideoSimulcastRes::kHigh) sender.sends_low_as_high = is_low_as_high;

  for (Member* other : channel.others(sender)) {
    if (other->subscribes_to(sender, layer)) {
      send_numbered(channel, *other, incoming.datagram);
    } else if (is_low_as_high && other->subscribes_to(sender, VideoSimulcastRes::kLow)) {
      Bytes as_low = incoming.datagram;
      as_low[SUPER_HEADER::kCommandOffset] =
          static_cast<uint8_t>(is_key_video(command) ? Command::kKeyVideoLow : Command::kVideoLow);
      send_numbered(channel, *other, std::move(as_low));
    }
  }
}

// A client answers every audio item with its own packets, whatever the ssrc, so each owner must
// see its own groups only.
void route_nack(Channel& channel, const Member& sender, const SUPER_HEADER& header,
                ByteView payload) {
  const std::vector<NackGroup> groups = split_nack_groups(payload.subspan(kRepairHeadBytes));
  for (Member* owner : channel.others(sender)) {
    // Starts as a copy of the repair head, so the result is a complete payload once groups are
    // appended.
    TurnData own(to_bytes(payload.first(kRepairHeadBytes)));
    for (const auto& [ssrc, bytes] : groups) {
      if (owner->owns(ssrc)) own.data.insert(own.data.end(), bytes.begin(), bytes.end());
    }
    // An owner with no group in this NACK is sent nothing. For the rest the datagram is built
    // anew, as its payload may be shorter than the one received.
    if (own.data.size() > kRepairHeadBytes) {
      send_numbered(channel, *owner, wire::make_datagram(header, own));
    }
  }
}

// To all who receive the stream; those who did not ask discard it as a duplicate.
void route_retransmission(Channel& channel, const Member& sender, const Bytes& datagram,
                          ByteView payload) {
  PPN::Unpack group(payload.subspan(kRepairHeadBytes));
  // The first group's ssrc and the kind of its first item decide the route of the whole datagram.
  // The ssrc has to be read before the kind, which follows it.
  const VideoSimulcastRes layer = ssrc_to_stream_index(group.pop_uint32());
  const auto kind = static_cast<MediaKind>(group.pop_uint8() & ~kLastItemBit);
  if (kind == MediaKind::kAudio) return route_audio(channel, sender, datagram);

  // With low sent as high, members subscribed to high also receive the low stream, so they need
  // its repairs as well.
  const bool serves_high = layer == VideoSimulcastRes::kLow && sender.sends_low_as_high;
  for (Member* other : channel.others(sender)) {
    if (other->subscribes_to(sender, layer) ||
        (serves_high && other->subscribes_to(sender, VideoSimulcastRes::kHigh))) {
      send_numbered(channel, *other, datagram);
    }
  }
}

void route_repair(Channel& channel, const Member& sender, const Incoming& incoming) {
  // A local copy that owns the bytes, which the views made in the routes below point into.
  const Bytes payload = incoming.read<TurnData>().data;
  // The size is checked first, since both the index here and the tag parsing below read within the
  // head.
  if (payload.size() < kRepairHeadBytes || payload[TsnTag::kSize] != kGroupsBySsrc) return;
  const TagType type = TsnTag::parse(payload)->type;
  if (type == TagType::kNack) route_nack(channel, sender, incoming.header, payload);
  if (type == TagType::kRtx) route_retransmission(channel, sender, incoming.datagram, payload);
}

// A member's report on what it receives is answered with the worst among its own receivers, from
// which it sets its redundancy, and with each other member's own link: its round trip to the relay
// is what a request to that member takes beyond the asker's own.
void exchange_loss_reports(Channel& channel, Member& sender, const Incoming& incoming) {
  sender.downstream = incoming.read<ClientDownStreamLossRate>().link;
  ClientDownStreamLossRate report;
  for (const Member* other : channel.others(sender)) {
    // If the other members last reported 10 and 40, the sender is told 40. Its own value is left
    // out, and alone in the meeting it gets the default.
    report.link.loss_q8 = std::max(report.link.loss_q8, other->downstream.loss_q8);
    report.members.emplace(other->uid, other->downstream);
  }
  channel.send(sender, incoming.address_index, Command::kDownstreamLoss, PPN::serialize(report));
}

// kAppData goes to everyone else; kAppNotify goes to the member whose uid is the target, and
// nowhere if that is the sender or someone absent. Neither gets a new transport number.
void route_notice(Channel& channel, const Member& sender, const Incoming& incoming) {
  const bool is_for_all = incoming.header.command == Command::kAppData;
  const uint64_t target = is_for_all ? 0 : incoming.read<AppNotifyData>().target_id;
  for (const Member* other : channel.others(sender)) {
    if (is_for_all || other->uid == target) {
      channel.forward(*other, other->current_path, incoming.datagram);
    }
  }
}

}  // namespace

void route_in_meeting(Channel& channel, Member& sender, const Incoming& incoming) {
  const Command command = incoming.header.command;
  if (is_media(command) || command == Command::kRtx) {
    sender.arrivals.record(incoming.header.transport_seq(), incoming.time_us);
  }

  // Audio is tested before is_media, so route_video gets only the other media commands. A command
  // that matches no branch is dropped.
  if (command == Command::kAudio) {
    route_audio(channel, sender, incoming.datagram);
  } else if (is_media(command)) {
    route_video(channel, sender, incoming);
  } else if (command == Command::kRtx) {
    route_repair(channel, sender, incoming);
  } else if (command == Command::kDownstreamLoss) {
    exchange_loss_reports(channel, sender, incoming);
  } else if (command == Command::kAppNotify || command == Command::kAppData) {
    route_notice(channel, sender, incoming);
  }
}

void send_arrival_feedback(Channel& channel) {
  for (auto& [uid, member] : channel.members()) {
    // A member for whom take_report gives nothing is sent nothing.
    if (const auto report = member.arrivals.take_report()) {
      channel.send(member, member.current_path, Command::kTransportWideFeedback,
                   PPN::serialize(*report));
    }
  }
}

}  // namespace plax::service
