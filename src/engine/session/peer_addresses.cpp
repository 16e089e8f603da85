#include "engine/session/peer_addresses.h"

#include <algorithm>

namespace plax {
namespace {

bool holds(const std::deque<Net::InetAddress>& addresses, const Net::InetAddress& address) {
  return std::ranges::find(addresses, address) != addresses.end();
}

}  // namespace

void PeerAddresses::announce(std::span<const uint64_t> local_keys,
                             const Net::InetAddress& public_addr) {
  local_keys_.assign(local_keys.begin(), local_keys.end());
  public_addr_ = public_addr;
}

PeerAddresses::Rank PeerAddresses::rank(const Net::InetAddress& from) const {
  if (public_addr_.network_ip() != 0 && from == public_addr_) return Rank::kAnnounced;
  if (std::ranges::find(local_keys_, from.to_key()) != local_keys_.end()) return Rank::kAnnounced;
  if (public_addr_.network_ip() != 0 && from.network_ip() == public_addr_.network_ip()) {
    return Rank::kPublicHost;
  }
  return Rank::kNone;
}

bool PeerAddresses::takes_punch(const Net::InetAddress& from) const {
  switch (rank(from)) {
    case Rank::kAnnounced:
      return true;
    case Rank::kPublicHost:
      return (public_host_ports_open_ || from == direct_) && !given_up(from);
    case Rank::kNone:
      return false;
  }
  return false;
}

void PeerAddresses::on_path_void() {
  public_host_ports_open_ = false;
  announced_punched_ = false;
  given_up_.clear();
}

void PeerAddresses::give_up_port(const Net::InetAddress& port) {
  if (destination_ == port) destination_.reset();
  if (direct_ == port) direct_.reset();
  if (holds(given_up_, port)) return;
  if (given_up_.size() == kMaxGivenUp) given_up_.pop_front();
  given_up_.push_back(port);
}

void PeerAddresses::heard_punch(const Net::InetAddress& from) {
  if (rank(from) != Rank::kAnnounced) return;
  announced_punched_ = true;
  public_host_ports_open_ = false;
  if (holds(punched_from_, from)) return;
  if (punched_from_.size() == kMaxPunchedFrom) punched_from_.pop_front();
  punched_from_.push_back(from);
}

bool PeerAddresses::given_up(const Net::InetAddress& port) const {
  return rank(port) == Rank::kPublicHost && holds(given_up_, port);
}

bool PeerAddresses::speaks_from(const Net::InetAddress& from) const {
  if (holds(punched_from_, from)) return true;
  if (given_up(from)) return false;
  if (direct_) return from == *direct_;
  return rank(from) == Rank::kAnnounced || from == destination_;
}

void PeerAddresses::clear() {
  *this = PeerAddresses();
}

}  // namespace plax
