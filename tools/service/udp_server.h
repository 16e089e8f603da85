// A UDP port of the service, behind an impaired link that all of its clients share.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "base/bytes.h"
#include "net/event_loop.h"
#include "net/inet_address.h"
#include "net/udp_io.h"
#include "service/delay_queue.h"
#include "service/impaired_link.h"

namespace plax::service {

// Thread-safe.
class UdpServer {
 public:
  // Runs on the loop. It may throw PPN::PacketError, which drops the datagram.
  using Handler = std::function<void(const Net::InetAddress& sender, ByteView datagram)>;

  // Port 0 takes a free one. Throws std::runtime_error when the address cannot be bound.
  UdpServer(Net::EventLoop& loop, const Net::InetAddress& local, uint64_t seed, Handler handler);
  ~UdpServer();

  const Net::InetAddress& address() const { return address_; }
  void set_link(const LinkSettings& settings);
  void send_to(const Net::InetAddress& to, Bytes datagram);

 private:
  void on_datagram(const Net::InetAddress& sender, ByteView datagram);
  void pass(ImpairedLink& link, size_t bytes, std::function<void()> delivery);

  const Handler handler_;
  std::mutex mutex_;  // Guards link_.
  DuplexLink link_;
  Net::UdpIO socket_;
  Net::InetAddress address_;
  DelayQueue delays_;
};

}  // namespace plax::service
