#include "net/udp_io.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/call_logged.h"

namespace Net {
namespace {

// The loop calls again while more is waiting; the limit gives timers and tasks their turn in a
// flood.
constexpr int kMaxDatagramsPerEvent = 1024;

}  // namespace

struct UdpIO::Receiver {
  ReceiveCallback on_receive;
  ErrorCallback on_error;
  bool socket_destroyed = false;
  std::array<uint8_t, 65536> buffer;
};

UdpIO::UdpIO(EventLoop& loop) : EventSockBase(loop), receiver_(std::make_shared<Receiver>()) {}

UdpIO::~UdpIO() {
  EventSockBase::close();
  receiver_->socket_destroyed = true;
}

void UdpIO::set_receive_callback(ReceiveCallback callback) {
  receiver_->on_receive = std::move(callback);
}

void UdpIO::set_error_callback(ErrorCallback callback) {
  receiver_->on_error = std::move(callback);
}

bool UdpIO::open(AddressFamily family, const InetAddress& local) {
  close();
  if (!open_socket(family, SOCK_DGRAM)) return false;
  if (SocketAddress address(local, family);
      family == AddressFamily::kIpv4 && ::bind(descriptor(), address.get(), address.size()) < 0) {
    close();
    return false;
  }
  watch(kReadable);
  return true;
}

bool UdpIO::set_buffer_sizes(int bytes) {
  return set_option(SO_RCVBUF, bytes) && set_option(SO_SNDBUF, bytes);
}

size_t UdpIO::send_to(const InetAddress& to, plax::ByteView datagram) const {
  SocketAddress address(to, family());
  const ssize_t sent = TEMP_FAILURE_RETRY(
      sendto(descriptor(), datagram.data(), datagram.size(), 0, address.get(), address.size()));
  return sent < 0 ? 0 : static_cast<size_t>(sent);
}

void UdpIO::handle_event(uint16_t /*ready_events*/) {
  const auto receiver = receiver_;
  for (int count = 0; count < kMaxDatagramsPerEvent; ++count) {
    SocketAddress sender;
    const ssize_t size =
        TEMP_FAILURE_RETRY(recvfrom(descriptor(), receiver->buffer.data(), receiver->buffer.size(),
                                    0, sender.get(), &sender.size()));
    if (size < 0) {
      if (errno != EAGAIN && receiver->on_error) receiver->on_error(errno);
      return;
    }
    if (size == 0 || !receiver->on_receive) continue;
    plax::call_logged("UdpIO::handle_event", [&] {
      receiver->on_receive(sender.to_inet(), {receiver->buffer.data(), static_cast<size_t>(size)});
    });
    if (receiver->socket_destroyed || descriptor() < 0) return;
  }
}

}  // namespace Net
