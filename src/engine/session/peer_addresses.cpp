#include "engine/session/peer_addresses.h"

#include <algorithm>

namespace plax {

void PeerAddresses::announce(std::span<const uint64_t> local_keys,
                             const Net::InetAddress& public_addr) {
  local_keys_.assign(local_keys.begin(), local_keys.end());
  public_addr_ = public_addr;
}

bool PeerAddresses::announced(const Net::InetAddress& from) const {
  if (public_addr_.network_ip() != 0 && from.network_ip() == public_addr_.network_ip()) return true;
  return std::ranges::find(local_keys_, from.to_key()) != local_keys_.end();
}

void PeerAddresses::heard_punch(const Net::InetAddress& from) {
  if (std::ranges::find(punched_from_, from) != punched_from_.end()) return;
  if (punched_from_.size() == kMaxPunchedFrom) punched_from_.pop_front();
  punched_from_.push_back(from);
}

bool PeerAddresses::speaks_from(const Net::InetAddress& from) const {
  if (std::ranges::find(punched_from_, from) != punched_from_.end()) return true;
  return direct_ ? from == *direct_ : announced(from);
}

void PeerAddresses::clear() {
  local_keys_.clear();
  public_addr_ = {};
  punched_from_.clear();
  direct_.reset();
}

}  // namespace plax
