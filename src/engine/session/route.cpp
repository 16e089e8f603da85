#include "engine/session/route.h"

#include "engine/protocol/media_messages.h"

namespace plax {

Route::Route(const SessionContext& context, UdpTestSock& socket)
    : config_(context.config), socket_(socket) {}

RelayPath Route::relay() const {
  const std::lock_guard lock(mutex_);
  return relay_;
}

void Route::set_relay(const RelayPath& path) {
  const std::lock_guard lock(mutex_);
  relay_ = path;
}

void Route::set_direct_peer(std::optional<Net::InetAddress> peer) {
  const std::lock_guard lock(mutex_);
  direct_peer_ = peer;
}

Net::InetAddress Route::media_destination() const {
  const std::lock_guard lock(mutex_);
  return direct_peer_.value_or(relay_.proxy_addr);
}

SessionIpInfo Route::ip_info() const {
  const RelayPath path = relay();
  const auto& reproxies = config_.relays.reproxy_addrs;
  return {path.turn_addr.get_ip(), path.proxy_addr.get_ip(),
          reproxies.empty() ? "" : Net::InetAddress(reproxies.front()).get_ip()};
}

SUPER_HEADER Route::header(Command command) const {
  return header(command, relay());
}

SUPER_HEADER Route::header(Command command, const RelayPath& path) const {
  return {command, config_.client_id, path.turn_addr.to_key(), config_.channel_id};
}

void Route::send_to_relay(Command command, const PPN::Marshallable& body) {
  send_to_relay(relay(), command, body);
}

void Route::send_to_relay(Command command, ByteView body) {
  const RelayPath path = relay();
  send_datagram(path.proxy_addr, wire::make_datagram(header(command, path), body));
}

void Route::send_to_relay(const RelayPath& path, Command command, const PPN::Marshallable& body) {
  send_packet(path.proxy_addr, header(command, path), body);
}

void Route::send_to_peer(Command command, const PPN::Marshallable& body) {
  send_packet(media_destination(), header(command), body);
}

void Route::answer(const RecvPacket& request, Command command, const PPN::Marshallable& body) {
  send_packet(request.from,
              {command, config_.client_id, request.header.dst_id, request.header.channel_id}, body);
}

void Route::send_packet(const Net::InetAddress& to, const SUPER_HEADER& header,
                        const PPN::Marshallable& body) {
  const Bytes datagram = wire::make_datagram(header, body);
  if (header.command == Command::kRcvDeltaFeedback ||
      header.command == Command::kTransportWideFeedback) {
    feedback_bytes_ += static_cast<uint32_t>(datagram.size());
  }
  send_datagram(to, datagram);
}

void Route::send_datagram(const Net::InetAddress& to, ByteView datagram) {
  if (to.port() != 0) socket_.send_to(to, datagram);
}

void Route::send_downstream_loss_rate(uint16_t loss_q8, uint16_t rtt_ms) {
  ClientDownStreamLossRate report;
  report.link.rtt_ms = rtt_ms;
  report.link.loss_q8 = loss_q8;
  send_to_relay(Command::kDownstreamLoss, report);
}

}  // namespace plax
