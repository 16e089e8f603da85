#include "engine/session/recv_packet.h"

#include <cinttypes>

#include "base/engine_log.h"

namespace plax {

void RecvPacket::log_malformed() const {
  ELOG(kError, "[VOIP]drop malformed command %d from %" PRIu64 " at %s, body of %zu bytes",
       static_cast<int>(header.command), header.src_id, from.to_string().c_str(), body.size());
}

}  // namespace plax
