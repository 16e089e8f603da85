#include "engine/session/sender_check.h"

#include <cinttypes>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {

SenderCheck::SenderCheck(const SessionConfig& config, std::function<bool(uint64_t)> is_member)
    : config_(config), is_member_(std::move(is_member)) {
  const auto add = [this](const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses) relays_.emplace(address);
  };
  for (const auto& group : config.relays.turn_addrs) add(group);
  add(config.relays.proxy_addrs);
  add(config.relays.reproxy_addrs);
}

bool SenderCheck::admits(Senders allowed, const RecvPacket& packet, bool local) const {
  const auto allows = [&](Senders sender) { return (allowed | sender) == allowed; };
  if (local) return allows(Senders::kLocal);

  const SUPER_HEADER& header = packet.header;
  if (relays_.contains(packet.from)) {
    if (allows(Senders::kRelay)) {
      if (relay_media_observer_ && config_.punching && is_media(header.command) &&
          header.is_for_channel(config_.channel_id) && is_member_(header.src_id)) {
        relay_media_observer_();
      }
      return true;
    }
    if (allows(Senders::kRelayAnswer) && header.src_id == config_.channel_id &&
        header.channel_id == config_.client_id) {
      return true;
    }
  }
  if (allows(Senders::kLiveServer) && packet.from == live_server_) return true;
  return admits_peer(allowed, packet);
}

bool SenderCheck::admits_peer(Senders allowed, const RecvPacket& packet) const {
  const auto allows = [&](Senders sender) { return (allowed | sender) == allowed; };
  const bool punch = allows(Senders::kPeerPunch);
  if (!(punch || allows(Senders::kPeer)) || !config_.punching ||
      !packet.header.is_for_channel(config_.channel_id) || !is_member_(packet.header.src_id)) {
    return false;
  }
  if (punch) {
    if (peer_.takes_punch(packet.from)) return true;
    if (!peer_.announced(packet.from)) {
      refuse(punch_refusals_, packet, "punch from an address that the peer did not announce");
    } else if (peer_.given_up(packet.from)) {
      refuse(punch_refusals_, packet,
             "punch from the peer's public host at a port that the peer's media through the "
             "relay has shown not to be the peer's");
    } else if (peer_.announced_punched()) {
      refuse(punch_refusals_, packet,
             "punch from the peer's public host at another port, which an announced address "
             "outranks");
    } else {
      refuse(punch_refusals_, packet,
             "punch from the peer's public host at another port, taken only once a round has "
             "tried the announced addresses");
    }
    return false;
  }
  const bool taken = peer_.speaks_from(packet.from);
  if (peer_observer_) peer_observer_(packet.from, taken);
  if (!taken) refuse(peer_refusals_, packet, "datagram in the peer's name from off its path");
  return taken;
}

void SenderCheck::refuse(Refusals& refusals, const RecvPacket& packet, const char* what) const {
  ++refusals.count;
  if (!refusals.lines.admit(now_ms())) return;
  ELOG(kWarning, "[VOIP]drop %s: command %d of %" PRIu64 " from %s; %" PRIu64 " dropped", what,
       static_cast<int>(packet.header.command), packet.header.src_id,
       packet.from.to_string().c_str(), refusals.count);
}

}  // namespace plax
