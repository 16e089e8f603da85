// The receive side of a push's media socket: checks each datagram and hands it to the handler of
// its packet type. Belongs to the session's loop thread, apart from `set_enabled`.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>

#include "base/bytes.h"
#include "engine/protocol/live_packets.h"
#include "net/inet_address.h"
#include "net/marshal.h"

namespace PLAX_UDP_LIVE {

class UdpLiveCodec {
 public:
  // May throw PPN::UnpackError for a short body, which drops the datagram.
  using Handler = std::function<void(const Net::InetAddress& sender, const PlaxUDPLiveHeader&,
                                     PPN::Unpack& body)>;
  // The address that may speak to us, or nothing when no server is known.
  using ServerQuery = std::function<std::optional<Net::InetAddress>()>;

  explicit UdpLiveCodec(ServerQuery server) : server_(std::move(server)) {}

  void register_handler(PacketType type, Handler handler);
  void set_enabled(bool enabled) { enabled_ = enabled; }

  // Drops, without a word, what is short, misstates its length, comes from anyone but the
  // current server, or has a type without a handler. Never throws.
  void on_message(const Net::InetAddress& sender, plax::ByteView datagram);

 private:
  const ServerQuery server_;
  std::map<PacketType, Handler> handlers_;
  std::atomic<bool> enabled_{true};
};

}  // namespace PLAX_UDP_LIVE
