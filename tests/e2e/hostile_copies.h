// Copies of a member's own media packets as retransmissions of another member's streams: each
// packet as its transmission made it, in the group of a retransmission datagram that names the
// other's stream. A copy is well-formed; only the stream that it names is not its sender's. Not
// thread-safe: the thread that sends owns it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "engine/protocol/packet_tag.h"
#include "engine/protocol/super_header.h"
#include "engine/recovery/rtx_packer.h"

namespace plax::hostile {

// Where a stream's packets have got to, or how far copies are moved past their own.
struct StreamNumbers {
  uint32_t tsn = 0;
  uint32_t source_number = 0;
  uint32_t audio_sequence = 0;  // Audio only.
  // The audio head's time tag in ms, or the video frame number.
  uint32_t media_number = 0;
};

class RetransmissionCopies {
 public:
  // The other member's streams that the copies name; 0 for a kind names none, and nothing of that
  // kind is copied.
  struct Named {
    uint32_t audio = 0;
    uint32_t video = 0;
  };

  explicit RetransmissionCopies(uint64_t uid);

  void name(Named named) { named_ = named; }
  const Named& named() const { return named_; }
  // From now on the copies carry numbers ahead of those that the other member's own media reaches,
  // as `see` learns them.
  void move_ahead() { ahead_ = true; }

  // A packet of the other member's own media, as it arrived.
  void see(Command command, ByteView packet);

  // The payload of a Command::kRtx datagram that carries the copy of our packet; none while no
  // stream of its kind is named, and, moved ahead, for a repair packet or before the other's own
  // media of the kind has been seen.
  std::optional<Bytes> copy(MediaKind kind, ByteView packet);

 private:
  // The copy of the packet with the offsets of its kind; none for a repair packet or one that does
  // not read.
  std::optional<Bytes> renumbered(MediaKind kind, ByteView packet);
  // Offsets that put our copy of `own` past the other's last numbers.
  StreamNumbers& offsets_past(MediaKind kind, const StreamNumbers& own);

  const uint64_t uid_;
  Named named_;
  bool ahead_ = false;
  std::map<MediaKind, StreamNumbers> reached_;  // Of the other member's own media.
  std::map<MediaKind, StreamNumbers> offsets_;
  RtxPacker packer_{2, std::make_shared<PacketTsnAllocator>()};
};

}  // namespace plax::hostile
