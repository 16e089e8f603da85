#pragma once

#include <plax/engine_types.hpp>

#include <string>
#include <vector>

#include "engine/session/relay_path.h"

namespace plax {

// The order in which the ways to one relay are tried: its first address through each proxy, then
// each of its addresses directly, then each of them through every re-proxy in turn.
class RelayAttempts {
 public:
  RelayAttempts(const std::vector<std::string>& turn_addrs, const RelaySettings& settings);

  bool empty() const { return turn_addrs_.empty(); }
  bool lists(const Net::InetAddress& turn_addr) const;

  const RelayPath& path() const { return path_; }
  // Goes back to a way that has answered after all, to go on from there. Its relay must be listed.
  void return_to(const RelayPath& path);

  // False when every way has been tried.
  bool switch_server_addr();

 private:
  bool try_next_proxy();
  bool try_next_address();
  bool try_next_reproxy();

  std::vector<Net::InetAddress> turn_addrs_;
  std::vector<Net::InetAddress> proxy_addrs_;
  std::vector<Net::InetAddress> reproxy_addrs_;
  bool is_trying_proxy_;
  bool is_trying_reproxy_ = false;
  size_t turn_index_ = 0;
  size_t proxy_index_ = 0;
  size_t reproxy_index_ = 0;
  RelayPath path_;
};

}  // namespace plax
