#pragma once

#include <cstdint>
#include <vector>

#include "net/inet_address.h"

namespace Net {

// The IPv4 addresses at which another machine might reach `port` of this one: those of every
// interface that is up, except loopback.
std::vector<InetAddress> collect_local_addresses(uint16_t port);

}  // namespace Net
