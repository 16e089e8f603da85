// The head of every datagram of a call, and the commands that select its body.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "engine/protocol/wire.h"

namespace plax {

inline constexpr uint8_t kProtocolVersion = 54;

enum class Command : uint8_t {
  kRtmpStartLiveRes = 4,
  kRtmpStopLiveRes = 6,
  kTurnReq = 11,
  kTurnRes = 12,
  kTurnRefresh = 13,
  kEcho = 14,
  kAudio = 16,
  kVideo = 18,
  kLogout = 20,
  kEchoHeart = 21,
  kAppNotify = 22,
  kKeyVideo = 23,
  kAppData = 25,
  kTurnSelectReq = 26,
  kTurnSelectRes = 27,
  kRefreshMultiReq = 29,
  kRefreshMultiRes = 30,
  kPunchReq = 61,
  kPunchRes = 62,
  kPeerRttReq = 71,
  kPeerRttRes = 72,
  kTurnRttReq = 73,
  kTurnRttRes = 74,
  kPubSub = 100,
  kLoginRtmpRes = 111,
  kRtmpServerHeart = 114,
  kRcvDeltaFeedback = 120,
  kRtx = 121,  // NACK, retransmission or padding, behind a TsnTag.
  kTransportWideFeedback = 122,
  kDownstreamLoss = 130,
  // These tell the relay which simulcast layer a packet belongs to.
  kVideoLow = 161,
  kVideoMid = 162,
  kVideoHigh = 164,
  kVideoLowAsHigh = 165,  // The low layer, standing in for the paused high one.
  kKeyVideoLow = 169,
  kKeyVideoMid = 170,
  kKeyVideoHigh = 172,
  kKeyVideoLowAsHigh = 173,
  kConnectKcp = 255,
};

constexpr bool is_video(Command command) {
  using enum Command;
  return command == kVideo || command == kVideoLow || command == kVideoMid ||
         command == kVideoHigh || command == kVideoLowAsHigh;
}

constexpr bool is_key_video(Command command) {
  using enum Command;
  return command == kKeyVideo || command == kKeyVideoLow || command == kKeyVideoMid ||
         command == kKeyVideoHigh || command == kKeyVideoLowAsHigh;
}

constexpr bool is_media(Command command) {
  return command == Command::kAudio || is_video(command) || is_key_video(command);
}

// What a client writes into the version byte: the relay expects 0 on some commands.
constexpr uint8_t header_version(Command command) {
  switch (command) {
    case Command::kAppNotify:
    case Command::kPubSub:
    case Command::kRtmpServerHeart:
    case Command::kRcvDeltaFeedback:
    case Command::kTransportWideFeedback:
    case Command::kDownstreamLoss:
    case Command::kConnectKcp:
      return 0;
    default:
      return kProtocolVersion;
  }
}

// The relay's answers to a login or a refresh swap the outer ids: `src_id` is the channel and
// `channel_id` the client.
struct SUPER_HEADER : wire::Message<SUPER_HEADER> {
  static constexpr size_t kSize = 28;
  static constexpr size_t kCommandOffset = 2;
  // Media and kRtx datagrams carry the transport-wide sequence number over the top 16 bits of the
  // channel id.
  static constexpr size_t kTransportSeqOffset = 26;

  SUPER_HEADER() = default;
  SUPER_HEADER(Command what, uint64_t src, uint64_t dst, uint64_t channel)
      : command(what),
        version(header_version(what)),
        src_id(src),
        dst_id(dst),
        channel_id(channel) {}

  uint16_t transport_seq() const { return static_cast<uint16_t>(channel_id >> 48); }
  // Compares the 48 bits that the transport-wide number leaves alone.
  bool is_for_channel(uint64_t id) const { return (channel_id ^ id) << 16 == 0; }

  uint16_t length = 0;  // Of the whole datagram; wire::make_datagram() fills it in.
  Command command{};
  uint8_t version = 0;
  uint64_t src_id = 0;  // The sending client.
  uint64_t dst_id = 0;  // The address key of the relay, also when a proxy stands in between.
  uint64_t channel_id = 0;

  static void layout(auto& m, auto& io) {
    io(m.length, m.command, m.version, m.src_id, m.dst_id, m.channel_id);
  }
};

// Whether the bytes hold a whole header whose length field is right.
inline bool is_session_datagram(ByteView datagram) {
  return wire::has_own_length(datagram, SUPER_HEADER::kSize);
}

}  // namespace plax
