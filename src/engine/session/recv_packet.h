#pragma once

#include <optional>

#include "base/bytes.h"
#include "engine/protocol/super_header.h"
#include "net/inet_address.h"

namespace plax {

// A received datagram as its handler sees it. `body` is valid while the handler runs.
struct RecvPacket {
  // The body as `Message`; nothing, and one log line, when it is too short, which drops the packet.
  // So a handler reads before it changes anything.
  template <typename Message>
  std::optional<Message> parse() const {
    auto message = wire::parse<Message>(body);
    if (!message) log_malformed();
    return message;
  }

  // The payload of a media body (TurnData), read as `parse<TurnData>()` reads it but left in place:
  // a handler that only looks at it while it runs needs no copy of each datagram.
  std::optional<ByteView> turn_payload() const;

  void log_malformed() const;

  Net::InetAddress from;
  SUPER_HEADER header;
  ByteView body;
};

}  // namespace plax
