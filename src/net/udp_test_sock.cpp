#include "net/udp_test_sock.h"

#include <mutex>

#include "base/engine_log.h"
#include "net/socks5_connector.h"

namespace plax {

UdpTestSock::UdpTestSock(Net::EventLoop& loop, ReceiveCallback on_receive)
    : loop_(loop), socket_(loop) {
  socket_.set_receive_callback(
      [this, on_receive = std::move(on_receive)](const Net::InetAddress& sender, ByteView bytes) {
        const auto [peer, payload] = unwrap(sender, bytes);
        bytes_received_ += payload.size();
        if (on_receive) on_receive(peer, payload);
      });
}

UdpTestSock::~UdpTestSock() = default;

bool UdpTestSock::open(Net::AddressFamily family, const Net::InetAddress& local,
                       const Net::ProxyInfo& proxy) {
  close();
  if (const std::lock_guard lock(mutex_); !socket_.open(family, local)) return false;
  if (!proxy.is_enabled()) return true;

  connector_ = std::make_unique<Net::Socks5Connector>(
      loop_, proxy, Net::Socks5Command::kUdpAssociate, Net::InetAddress(), family);
  connector_->set_connect_callback([this](int result) { on_proxy_result(result); });
  if (!connector_->start()) connector_.reset();
  return connector_ != nullptr;
}

void UdpTestSock::close() {
  connector_.reset();
  const std::lock_guard lock(mutex_);
  relay_.reset();
  socket_.close();
}

size_t UdpTestSock::send_to(const Net::InetAddress& to, ByteView datagram) {
  const std::shared_lock lock(mutex_);
  const size_t sent = relay_ ? socket_.send_to(*relay_, Net::wrap_for_relay({to, datagram}))
                             : socket_.send_to(to, datagram);
  bytes_sent_ += sent;
  return sent;
}

std::optional<Net::InetAddress> UdpTestSock::relay() const {
  const std::shared_lock lock(mutex_);
  return relay_;
}

// Only the relay is believed about a sender. Other datagrams, such as answers to what went out
// before the relay was granted, carry no head.
Net::RelayedDatagram UdpTestSock::unwrap(const Net::InetAddress& sender, ByteView datagram) const {
  const Net::RelayedDatagram direct{sender, datagram};
  return relay() == sender ? Net::unwrap_from_relay(datagram).value_or(direct) : direct;
}

void UdpTestSock::on_proxy_result(int result) {
  if (result == Net::Connector::kFailed) {
    connector_.reset();
    ELOG(kInfo, "[VOIP]socks proxy connect fail");
    return;
  }
  ELOG(kInfo, "[VOIP]socks proxy connect success");
  const std::lock_guard lock(mutex_);
  relay_ = connector_->relay_address();
}

}  // namespace plax
