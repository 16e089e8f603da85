#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "net/socks5.h"
#include "net/udp_io.h"

namespace Net {
class Socks5Connector;
}

namespace plax {

// The UDP socket of a media session or a live push. It sends directly, or through a SOCKS5 relay
// from the moment the proxy grants one; if the proxy fails, it stays direct.
// Open, close and destroy it on the loop's thread, or while the loop is not running. Any thread may
// send and read the totals at any time.
class UdpTestSock {
 public:
  // Runs on the loop's thread, and may close or destroy the socket.
  using ReceiveCallback = Net::UdpIO::ReceiveCallback;

  UdpTestSock(Net::EventLoop& loop, ReceiveCallback on_receive);
  ~UdpTestSock();

  // False when there is no socket, and also when the proxy cannot even be dialled; the socket is
  // then open and direct.
  bool open(Net::AddressFamily family, const Net::InetAddress& local, const Net::ProxyInfo& proxy);
  bool open_without_proxy(Net::AddressFamily family, const Net::InetAddress& local) {
    return open(family, local, {});
  }
  void close();

  bool set_buffer_sizes(int bytes) { return socket_.set_buffer_sizes(bytes); }
  Net::InetAddress local_address() const { return socket_.local_address(); }

  // The bytes put on the wire, a relay head included; 0 on failure.
  size_t send_to(const Net::InetAddress& to, ByteView datagram);

  bool proxy_active() const { return relay().has_value(); }
  // The proxy has neither granted a relay nor failed yet. For the loop's thread.
  bool proxy_pending() const { return connector_ && !proxy_active(); }
  uint64_t bytes_sent() const { return bytes_sent_; }
  uint64_t bytes_received() const { return bytes_received_; }

 private:
  std::optional<Net::InetAddress> relay() const;
  Net::RelayedDatagram unwrap(const Net::InetAddress& sender, ByteView datagram) const;
  void on_proxy_result(int result);

  Net::EventLoop& loop_;
  std::unique_ptr<Net::Socks5Connector> connector_;  // senders never touch it
  std::atomic<uint64_t> bytes_sent_ = 0;
  std::atomic<uint64_t> bytes_received_ = 0;

  mutable std::shared_mutex mutex_;  // shared by senders; held alone to change the two below
  std::optional<Net::InetAddress> relay_;
  Net::UdpIO socket_;
};

}  // namespace plax
