// Keeps the packets of recent groups, rebuilds a group's missing sources as soon as any k of its
// packets are there, and knows which sources have been seen. The window only moves forward; what
// lies behind it is not kept. A packet's bytes are kept while its group is open; the slots of a
// closed group keep only their heads, which tell duplicates and closed groups apart, so that a thin
// stream, whose ring takes many minutes to go round, holds the bytes of its open groups only. Not
// thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/recovery/erasure_code.h"
#include "engine/recovery/fec_head.h"
#include "engine/recovery/fec_memory_pool.h"

namespace plax {

class FecReceiveWindow {
 public:
  // The unit may be padded, and is valid during the call.
  using RebuiltHandler = std::function<void(const FecHead&, ByteView unit)>;

  explicit FecReceiveWindow(bool compact_mode);

  // False for a packet that is there already, received or rebuilt.
  bool insert(const FecHead& head, ByteView bytes);
  // Rebuilds what it can of the group of `head`. True when k of its packets are there.
  bool rebuild(const FecHead& head, const RebuiltHandler& on_rebuilt);

  const FecMemoryPool& memory() const { return pool_; }

 private:
  struct Slot {
    explicit Slot(FecMemoryPool& pool) : bytes(pool) {}

    std::optional<FecHead> head;  // Names the packet, so a slot needs no clearing when passed.
    PooledBuffer bytes;
    bool spent = false;  // A repair packet whose group has been rebuilt.
  };

  Slot* slot_for(uint32_t tsn);
  Slot* find_in_group(const FecHead& head, int index);
  bool rebuild_group(const FecHead& head, const RebuiltHandler& on_rebuilt);
  void release_closed_group(const FecHead& head);

  FecMemoryPool pool_;
  std::vector<Slot> slots_;                 // By sequence number, modulo their count.
  std::vector<PooledBuffer> spare_pieces_;  // Given back by the slots of closed groups.
  int64_t end_ = 0;                         // The number after the window's last.
  std::vector<FecShard> shards_;
  Bytes rebuilt_;
};

}  // namespace plax
