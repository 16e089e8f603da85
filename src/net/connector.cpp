/*
 * Starts a non-blocking connect, then lets the loop report writability or the time-out, whichever
 * comes first. Both paths end in `finish`, which hands over the result.
 */
#include "net/connector.h"

#include <cerrno>
#include <utility>

namespace Net {

Connector::Connector(EventLoop& loop, const InetAddress& destination, AddressFamily family)
    : EventSockBase(loop), destination_(destination), wanted_family_(family), timeout_(loop) {}

bool Connector::start() {
  if (descriptor() >= 0 || !open_socket(wanted_family_, SOCK_STREAM)) return false;
  set_option(SO_REUSEADDR, 1);
  SocketAddress address(destination_, family());
  // After EINPROGRESS or EINTR the attempt goes on in the background, and its end shows as
  // writability.
  if (::connect(descriptor(), address.get(), address.size()) < 0 && errno != EINPROGRESS &&
      errno != EINTR) {
    close();
    return false;
  }
  timeout_->start(timeout_ms_, [this] { finish(kFailed); });
  watch(kWritable);
  return true;
}

void Connector::handle_event(uint16_t ready_events) {
  if (!(ready_events & kWritable)) return on_readable();
  // Writable only means that the attempt has ended; SO_ERROR tells how.
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(descriptor(), SOL_SOCKET, SO_ERROR, &error, &size) < 0 || error != 0)
    return finish(kFailed);
  on_connected();
}

void Connector::finish(int result) {
  if (timeout_) timeout_->stop();
  // Taken out first, so that a second `finish` finds no callback, and called last, because it may
  // destroy this object.
  const auto on_result = std::exchange(on_result_, nullptr);
  unwatch();
  if (on_result) on_result(result);
}

void Connector::stop_events() {
  unwatch();
  timeout_.reset();
}

}  // namespace Net
