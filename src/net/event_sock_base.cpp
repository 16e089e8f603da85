/*
 * Opens a socket, ties it to its event loop and closes it again for the derived classes.
 */
#include "net/event_sock_base.h"

#include <unistd.h>

#include <utility>

#include "net/event_loop.h"

namespace Net {

void EventSockBase::close() {
  if (descriptor_ < 0) return;
  // The loop lets go before the descriptor is closed. Otherwise the system could give the same
  // number to another file while a handler still uses it.
  unwatch();
  ::close(std::exchange(descriptor_, -1));
}

InetAddress EventSockBase::local_address() const {
  SocketAddress address;
  getsockname(descriptor_, address.get(), &address.size());
  return address.to_inet();
}

bool EventSockBase::open_socket(AddressFamily family, int type) {
  if (family != AddressFamily::kIpv4 && family != AddressFamily::kIpv6) return false;
  family_ = family;
  descriptor_ = ::socket(family == AddressFamily::kIpv6 ? AF_INET6 : AF_INET,
                         type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return descriptor_ >= 0;
}

bool EventSockBase::set_option(int option, int value) {
  return setsockopt(descriptor_, SOL_SOCKET, option, &value, sizeof value) == 0;
}

void EventSockBase::watch(uint16_t wanted_events) {
  loop_.add_sock(*this, wanted_events);
}

void EventSockBase::unwatch() {
  // For a socket that is not being watched, `del_sock` finds no entry and returns at once.
  if (descriptor_ >= 0) loop_.del_sock(*this);
}

}  // namespace Net
