// Tells our own transmissions when each packet that a retransmission datagram carries really left
// the pacer, which can be long after it was queued: a request that comes within a round trip of
// that moment is then not answered a second time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "engine/protocol/media_types.h"
#include "engine/recovery/rtx_packer.h"
#include "engine/session/media_sender.h"
#include "engine/session/stream_directory.h"

namespace plax {

struct RetransmittedPacket {
  MediaKind kind = MediaKind::kAudio;
  uint32_t sequence = 0;  // The packet's own transport sequence number.
};

class RtxSendTimes {
 public:
  RtxSendTimes(uint64_t own_uid, const MediaSender& sender, const StreamDirectory& streams);

  // For every command-121 datagram as it leaves, on the pacer thread.
  void on_sent(ByteView datagram, int64_t now_ms);

  // What `datagram` retransmits. Nothing for NACK lists, padding and what does not decode.
  static std::vector<RetransmittedPacket> carried(ByteView datagram, RtxPacker& reader,
                                                  uint64_t own_uid);

 private:
  const uint64_t own_uid_;
  const MediaSender& sender_;
  const StreamDirectory& streams_;
  // Only reads, with counts of its own, so that the session's stay those of the network.
  RtxPacker reader_{1, std::make_shared<PacketTsnAllocator>()};
};

}  // namespace plax
