#pragma once

#include "net/connector.h"
#include "net/socks5.h"

namespace Net {

// Connects to a SOCKS5 proxy and reports once the proxy has granted the request. A UDP association
// lasts as long as the connector.
class Socks5Connector final : public Connector {
 public:
  // `target` is the host to connect to; for an association, 0.0.0.0:0.
  Socks5Connector(EventLoop& loop, const ProxyInfo& proxy,
                  Socks5Command command = Socks5Command::kUdpAssociate,
                  const InetAddress& target = {}, AddressFamily family = AddressFamily::kIpv4)
      : Connector(loop, proxy.address, family), handshake_(proxy, command, target) {}
  ~Socks5Connector() override { stop_events(); }

  // After success: where to send the datagrams made by `wrap_for_relay`.
  const InetAddress& relay_address() const { return handshake_.bound_address(); }

 private:
  void on_connected() override;
  void on_readable() override;
  bool send(plax::ByteView message);
  void fail(const char* reason);

  Socks5Handshake handshake_;
};

}  // namespace Net
