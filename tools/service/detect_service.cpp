/*
 * Echoes probe datagrams on one UDP port and names that port in an HTTP answer. A relay probe goes
 * back unchanged, a live probe with its header's type set to kProbeEcho; other datagrams get no
 * reply.
 */
#include "service/detect_service.h"

#include "engine/probe/probe_packets.h"
#include "engine/protocol/live_packets.h"

namespace plax::service {

DetectService::DetectService(Environment& environment)
    : echo_(environment.loop, environment.free_address(), environment.options.seed,
            std::bind_front(&DetectService::on_datagram, this)) {
  set_link(environment.options.link);

  // The answer is built once and copied into the handler, as the echo address is settled by then.
  // Assigning an array to proxyaddrs makes it an empty list instead of null.
  Json::Value answer;
  answer["code"] = 200;
  answer["turnaddrs"].append(echo_address().to_string());
  answer["proxyaddrs"] = Json::arrayValue;
  environment.settings["netdetect_server"] = environment.http.serve(
      kPath, [answer](const HttpRequest&) { return HttpResponse::json(answer); });
}

void DetectService::on_datagram(const Net::InetAddress& sender, ByteView datagram) {
  using PLAX_UDP_LIVE::PacketType;
  // A relay's echo is the probe itself.
  if (read_relay_echo(datagram)) return echo_.send_to(sender, to_bytes(datagram));

  if (!PLAX_UDP_LIVE::is_live_datagram(datagram)) return;
  PPN::Unpack unpack(datagram);
  auto header = wire::read<PLAX_UDP_LIVE::PlaxUDPLiveHeader>(unpack);
  if (header.type != PacketType::kProbe) return;
  header.type = PacketType::kProbeEcho;
  echo_.send_to(sender, wire::make_datagram(header, unpack.bytes()));
}

}  // namespace plax::service
