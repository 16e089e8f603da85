/*
 * Translates between a network type and its code, which is the type's place in one table, so
 * reordering the table changes what peers read.
 */
#include "engine/protocol/relay_messages.h"

#include <algorithm>
#include <array>

namespace plax {
namespace {

constexpr std::array kNetTypeByCode = {NetType::kUnknown, NetType::kWifi, NetType::k2G,
                                       NetType::k3G, NetType::k4G};

}  // namespace

NetType MemberFlags::net_type() const {
  // Three bits also allow 5 to 7, which have no entry.
  return net_code < kNetTypeByCode.size() ? kNetTypeByCode[net_code] : NetType::kUnknown;
}

void MemberFlags::set_net_type(NetType type) {
  const auto* found = std::ranges::find(kNetTypeByCode, type);
  net_code =
      found == kNetTypeByCode.end() ? 0 : static_cast<uint8_t>(found - kNetTypeByCode.begin());
}

}  // namespace plax
