#pragma once

#include <functional>
#include <memory>

#include "base/bytes.h"
#include "net/event_sock_base.h"

namespace Net {

// A plain UDP socket on an event loop. Set the callbacks before binding; they may close or destroy
// the socket.
class UdpIO : public EventSockBase {
 public:
  // The bytes are valid during the call only. An exception is logged and the next datagram read.
  using ReceiveCallback = std::function<void(const InetAddress& sender, plax::ByteView datagram)>;
  using ErrorCallback = std::function<void(int error_number)>;

  explicit UdpIO(EventLoop& loop);
  ~UdpIO() override;

  void set_receive_callback(ReceiveCallback callback);
  void set_error_callback(ErrorCallback callback);

  bool bind(const InetAddress& local) { return open(AddressFamily::kIpv4, local); }
  // An IPv6 socket is not bound: it gets a port with its first datagram.
  bool open(AddressFamily family, const InetAddress& local);
  // Asks for kernel buffers of that size in both directions. The system may grant less.
  bool set_buffer_sizes(int bytes);

  // The bytes sent; 0 on failure.
  size_t send_to(const InetAddress& to, plax::ByteView datagram) const;

  void handle_event(uint16_t ready_events) override;

 private:
  struct Receiver;

  // Kept alive by a running handler, which learns from it that the socket is gone.
  const std::shared_ptr<Receiver> receiver_;
};

}  // namespace Net
