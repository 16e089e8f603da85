#pragma once

#include "base/bytes.h"
#include "engine/protocol/super_header.h"
#include "net/inet_address.h"

namespace plax {

// A received datagram as its handler sees it. `body` is valid while the handler runs.
struct RecvPacket {
  // Throws PPN::UnpackError when the body is too short, which drops the packet. So a handler reads
  // before it changes anything.
  template <typename Message>
  Message read() const {
    PPN::Unpack unpack(body);
    return wire::read<Message>(unpack);
  }

  Net::InetAddress from;
  SUPER_HEADER header;
  ByteView body;
};

}  // namespace plax
