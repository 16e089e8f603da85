#include "engine/live_push/udp_live_codec.h"

#include "engine/protocol/wire.h"

namespace PLAX_UDP_LIVE {

void UdpLiveCodec::register_handler(PacketType type, Handler handler) {
  handlers_[type] = std::move(handler);
}

void UdpLiveCodec::on_message(const Net::InetAddress& sender, plax::ByteView datagram) {
  if (!enabled_ || !is_live_datagram(datagram)) return;
  // Anybody can send to our port; only the server's answers may steer the push.
  const auto server = server_ ? server_() : std::nullopt;
  if (!server || *server != sender) return;
  try {
    PPN::Unpack unpack(datagram.data(), datagram.size());
    const auto header = wire::read<PlaxUDPLiveHeader>(unpack);
    const auto handler = handlers_.find(header.type);
    if (handler == handlers_.end()) return;
    handler->second(sender, header, unpack);
  } catch (const PPN::PacketError&) {
    // A body too short for its fields; the packet is lost.
  }
}

}  // namespace PLAX_UDP_LIVE
