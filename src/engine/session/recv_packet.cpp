#include "engine/session/recv_packet.h"

#include <cinttypes>

#include "base/engine_log.h"
#include "net/marshal.h"

namespace plax {

std::optional<ByteView> RecvPacket::turn_payload() const {
  try {
    PPN::Unpack unpack(body);
    return unpack.pop_varbytes();
  } catch (const PPN::UnpackError&) {
    log_malformed();
    return std::nullopt;
  }
}

void RecvPacket::log_malformed() const {
  ELOG(kError, "[VOIP]drop malformed command %d from %" PRIu64 " at %s, body of %zu bytes",
       static_cast<int>(header.command), header.src_id, from.to_string().c_str(), body.size());
}

}  // namespace plax
