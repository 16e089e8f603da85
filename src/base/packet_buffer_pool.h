#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "base/bytes.h"

namespace plax {

// Holds copies of outgoing packets while they wait in a queue, so that only a handle crosses
// threads. Released buffers are reused: steady sending allocates nothing. Thread-safe.
class PacketBufferPool {
 public:
  using Handle = uint32_t;
  static constexpr Handle kNoHandle = 0;

  // Stores a copy. kNoHandle for an empty packet or when memory runs out.
  Handle alloc(ByteView packet);
  // These two are false for a handle that is not in use.
  bool read(Handle handle, Bytes& packet) const;
  bool release(Handle handle);
  // Reads and releases. Empty for a handle that is not in use.
  Bytes take(Handle handle);
  // Frees every buffer, in use or not; false when there was none.
  bool clear();

 private:
  mutable std::mutex mutex_;
  std::map<Handle, Bytes> in_use_;
  std::map<Handle, Bytes> free_;
  Handle last_handle_ = kNoHandle;
};

}  // namespace plax
