#include "service/relay_channel.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace plax::service {
namespace {

constexpr size_t kRelayKeyOffset = 12;

}  // namespace

bool Member::subscribes_to(const Member& publisher, VideoSimulcastRes layer) const {
  return std::ranges::any_of(subscribed.streams, [&](const PlaxSubStream& stream) {
    return publisher.owns(stream.ssrc) && ssrc_to_stream_index(stream.ssrc) == layer;
  });
}

std::vector<Member*> Channel::others(const Member& member) {
  std::vector<Member*> others;
  for (auto& [uid, other] : members_) {
    if (uid != member.uid && other.is_active()) others.push_back(&other);
  }
  return others;
}

void Channel::send(const Member& to, size_t address_index, Command command, ByteView body) {
  const Path& path = to.paths.at(address_index);
  outbox_.push_back({to.uid, address_index, path.source,
                     make_relay_datagram(command, id_, path.relay_key, to.uid, body)});
}

void Channel::forward(const Member& to, size_t address_index, Bytes datagram) {
  if (!to.paths.contains(address_index)) address_index = to.current_path;
  const Path& path = to.paths.at(address_index);
  std::memcpy(&datagram[kRelayKeyOffset], &path.relay_key, sizeof path.relay_key);
  outbox_.push_back({to.uid, address_index, path.source, std::move(datagram)});
}

std::optional<Incoming> Incoming::parse(size_t address_index, const Net::InetAddress& source,
                                        ByteView datagram, int64_t time_us) {
  if (!is_session_datagram(datagram)) return std::nullopt;
  PPN::Unpack unpack(datagram);
  return Incoming{address_index, source, wire::read<SUPER_HEADER>(unpack), to_bytes(datagram),
                  time_us};
}

Bytes make_relay_datagram(Command command, uint64_t channel_id, uint64_t relay_key, uint64_t uid,
                          ByteView body) {
  SUPER_HEADER header(command, channel_id, relay_key, uid);
  header.version = kProtocolVersion;
  return wire::make_datagram(header, body);
}

}  // namespace plax::service
