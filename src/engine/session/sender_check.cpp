#include "engine/session/sender_check.h"

#include <utility>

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
    if (allows(Senders::kRelay)) return true;
    if (allows(Senders::kRelayAnswer) && header.src_id == config_.channel_id &&
        header.channel_id == config_.client_id) {
      return true;
    }
  }
  if (allows(Senders::kLiveServer) && packet.from == live_server_) return true;
  return allows(Senders::kPeer) && config_.punching && header.is_for_channel(config_.channel_id) &&
         is_member_(header.src_id);
}

}  // namespace plax
