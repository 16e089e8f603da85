#include "engine/session/relay_attempts.h"

#include <algorithm>
#include <optional>

#include "base/engine_log.h"

namespace plax {
namespace {

std::optional<size_t> index_of(const Net::InetAddress& address,
                               const std::vector<Net::InetAddress>& list) {
  const auto found = std::ranges::find(list, address);
  if (found == list.end()) return std::nullopt;
  return found - list.begin();
}

}  // namespace

RelayAttempts::RelayAttempts(const std::vector<std::string>& turn_addrs,
                             const RelaySettings& settings)
    : turn_addrs_(turn_addrs.begin(), turn_addrs.end()),
      proxy_addrs_(settings.proxy_addrs.begin(), settings.proxy_addrs.end()),
      reproxy_addrs_(settings.reproxy_addrs.begin(), settings.reproxy_addrs.end()),
      is_trying_proxy_(settings.use_proxy) {
  if (!empty()) path_ = {turn_addrs_[0], proxy_addrs_.empty() ? turn_addrs_[0] : proxy_addrs_[0]};
}

bool RelayAttempts::lists(const Net::InetAddress& turn_addr) const {
  return index_of(turn_addr, turn_addrs_).has_value();
}

void RelayAttempts::return_to(const RelayPath& path) {
  path_ = path;
  turn_index_ = index_of(path.turn_addr, turn_addrs_).value_or(0);
  const auto proxy = index_of(path.proxy_addr, proxy_addrs_);
  const auto reproxy = index_of(path.proxy_addr, reproxy_addrs_);
  is_trying_proxy_ = proxy.has_value();
  is_trying_reproxy_ = !proxy && reproxy;
  proxy_index_ = proxy.value_or(0);
  reproxy_index_ = is_trying_reproxy_ ? *reproxy : 0;
}

bool RelayAttempts::switch_server_addr() {
  ELOG(kInfo,
       "switch_server_addr, proxy_policy:%d, is_trying_reproxy:%d, proxy_index:%zu, "
       "turn_index:%zu, reproxy_index:%zu",
       is_trying_proxy_, is_trying_reproxy_, proxy_index_, turn_index_, reproxy_index_);
  if (empty()) return false;
  const bool found = is_trying_proxy_     ? try_next_proxy()
                     : is_trying_reproxy_ ? try_next_reproxy()
                                          : try_next_address();
  if (found) {
    ELOG(kInfo, "[VOIP]switch_server_addr proxy:%d, reproxy:%d, proxy:%s, turn:%s",
         is_trying_proxy_, is_trying_reproxy_, path_.proxy_addr.to_string().c_str(),
         path_.turn_addr.to_string().c_str());
  }
  return found;
}

bool RelayAttempts::try_next_proxy() {
  is_trying_proxy_ = ++proxy_index_ < proxy_addrs_.size();
  if (!is_trying_proxy_) ELOG(kInfo, "[VOIP]all proxy port unreachable, set proxy = 0 now");
  path_.proxy_addr = is_trying_proxy_ ? proxy_addrs_[proxy_index_] : path_.turn_addr;
  return true;
}

bool RelayAttempts::try_next_address() {
  if (++turn_index_ < turn_addrs_.size()) {
    path_ = {turn_addrs_[turn_index_], turn_addrs_[turn_index_]};
    return true;
  }
  turn_index_ = 0;
  is_trying_reproxy_ = !reproxy_addrs_.empty();
  if (is_trying_reproxy_) path_ = {turn_addrs_[0], reproxy_addrs_[0]};
  return is_trying_reproxy_;
}

bool RelayAttempts::try_next_reproxy() {
  if (++turn_index_ == turn_addrs_.size()) {
    turn_index_ = 0;
    if (++reproxy_index_ == reproxy_addrs_.size()) {
      reproxy_index_ = 0;
      return false;
    }
  }
  path_ = {turn_addrs_[turn_index_], reproxy_addrs_[reproxy_index_]};
  return true;
}

}  // namespace plax
