// The servers of network detection: one that echoes probes, and one that names it.
#pragma once

#include "service/environment.h"
#include "service/udp_server.h"

namespace plax::service {

// Thread-safe. The one echo port answers as a relay, as a live server and as a proxy in front of
// either. It begins with the link of Options.
class DetectService {
 public:
  static constexpr char kPath[] = "/plax/detect.action";

  explicit DetectService(Environment& environment);

  const Net::InetAddress& echo_address() const { return echo_.address(); }
  void set_link(const LinkSettings& settings) { echo_.set_link(settings); }

 private:
  void on_datagram(const Net::InetAddress& sender, ByteView datagram);

  UdpServer echo_;
};

}  // namespace plax::service
