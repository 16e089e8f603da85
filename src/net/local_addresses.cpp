/*
 * Walks the system's interface list and pairs each fitting address with the port; the result is
 * also empty when the list cannot be read.
 */
#include "net/local_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

namespace Net {

std::vector<InetAddress> collect_local_addresses(uint16_t port) {
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(first, freeifaddrs);

  std::vector<InetAddress> addresses;
  for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
    // An interface may have no address at all, so the pointer is tested before the family.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    const in_addr ip = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    // The address already lies in network order; only the port needs converting.
    addresses.push_back(InetAddress::from_network_order(ip.s_addr, htons(port)));
  }
  return addresses;
}

}  // namespace Net
