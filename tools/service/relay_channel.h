// What the relay knows about a channel and its members, and how it addresses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/media_types.h"
#include "engine/protocol/relay_messages.h"
#include "engine/protocol/super_header.h"
#include "engine/signalling/command_channel.h"
#include "engine/signalling/signalling_messages.h"
#include "net/inet_address.h"
#include "service/arrival_feedback.h"

namespace plax::service {

// Server uids are multiples of this, and a member's ssrcs lie between its own and the next.
inline constexpr uint32_t kSvrUidStep = 8192;

// A member's login at one of the relay's addresses.
struct Path {
  Net::InetAddress source;
  // Whom the client believes it is talking to. It takes any other key for a change of relay.
  uint64_t relay_key = 0;
  int64_t login_us = 0;
  bool confirmed = false;  // The client has shown that it got the answer.
};

// What the answers to a member's keep-alives tell it.
struct Notices {
  enum class Close { kNone = 0, kChannelClosed = 1, kKicked = 2 };

  Close close = Close::kNone;
  bool relogin = false;
  std::optional<Net::InetAddress> new_public_address;
};

struct Member {
  Member(const SignallingParams& params, uint32_t server_uid)
      : uid(params.client_id), svr_uid(server_uid), signalling(params) {}

  // One that is not is only kept to be told so.
  bool is_active() const { return notices.close == Notices::Close::kNone; }
  bool owns(uint32_t ssrc) const { return ssrc - ssrc % kSvrUidStep == svr_uid; }
  bool subscribes_to(const Member& publisher, VideoSimulcastRes layer) const;

  uint64_t uid;
  uint32_t svr_uid;
  std::string identity_text;  // Differs from one start of the client to the next.
  bool is_relogin = false;
  TurnNodeInfo node_info;        // As the others of a meeting are told.
  std::map<size_t, Path> paths;  // By relay address.
  size_t current_path = 0;       // The one that its signalling and media last came over.
  int64_t last_heard_us = 0;
  Notices notices;

  CommandChannel signalling;
  bool takes_pushes = false;  // It has spoken since its connection was started.
  uint32_t next_push_seq = 0;
  std::vector<PlaxStreamInfo> published;
  PlaxSubscribeMsg subscribed;

  // In a meeting, the relay ends the feedback loop on each side.
  ArrivalFeedback arrivals;
  uint16_t next_transport_seq = 0;
  bool sends_low_as_high = false;
  ClientDownStreamLossRate::Link downstream;  // As the member last reported it.
};

struct Outgoing {
  uint64_t uid;
  size_t address_index;
  Net::InetAddress to;
  Bytes datagram;
};

class Channel {
 public:
  Channel(uint64_t id, bool is_meeting, std::vector<Outgoing>& outbox)
      : id_(id), is_meeting_(is_meeting), outbox_(outbox) {}

  uint64_t id() const { return id_; }
  bool is_meeting() const { return is_meeting_; }
  std::map<uint64_t, Member>& members() { return members_; }
  const std::map<uint64_t, Member>& members() const { return members_; }

  // The active members but this one.
  std::vector<Member*> others(const Member& member);

  // A message of the relay's own.
  void send(const Member& to, size_t address_index, Command command, ByteView body);
  // Another member's datagram, changed only in the relay key. It leaves from the given address if
  // the member is logged in there, or else over its current path.
  void forward(const Member& to, size_t address_index, Bytes datagram);

 private:
  const uint64_t id_;
  const bool is_meeting_;
  std::vector<Outgoing>& outbox_;
  std::map<uint64_t, Member> members_;  // By uid.
};

// A well-framed datagram as it reached one of the relay's addresses.
struct Incoming {
  // Nothing unless the header is whole and its length field right.
  static std::optional<Incoming> parse(size_t address_index, const Net::InetAddress& source,
                                       ByteView datagram, int64_t time_us);

  ByteView body() const { return ByteView(datagram).subspan(SUPER_HEADER::kSize); }

  // Throws PPN::UnpackError.
  template <typename Message>
  Message read() const {
    PPN::Unpack unpack(body());
    return wire::read<Message>(unpack);
  }

  size_t address_index;
  Net::InetAddress source;
  SUPER_HEADER header;
  Bytes datagram;
  int64_t time_us;
};

// The header and body in one, with the relay's ids.
Bytes make_relay_datagram(Command command, uint64_t channel_id, uint64_t relay_key, uint64_t uid,
                          ByteView body);

}  // namespace plax::service
