#include "base/packet_buffer_pool.h"

#include <new>

namespace plax {

PacketBufferPool::Handle PacketBufferPool::alloc(ByteView packet) {
  if (packet.empty()) return kNoHandle;
  const std::lock_guard lock(mutex_);
  // Buffers that are too small are freed on the way, so the pool drifts towards the sizes in use.
  while (!free_.empty()) {
    auto buffer = free_.extract(free_.begin());
    if (buffer.mapped().capacity() < packet.size()) continue;
    buffer.mapped().assign(packet.begin(), packet.end());
    return in_use_.insert(std::move(buffer)).position->first;
  }
  try {
    Bytes buffer;
    buffer.reserve(2 * packet.size());
    buffer.assign(packet.begin(), packet.end());
    in_use_.emplace(++last_handle_, std::move(buffer));
    return last_handle_;
  } catch (const std::bad_alloc&) {
    return kNoHandle;
  }
}

bool PacketBufferPool::read(Handle handle, Bytes& packet) const {
  const std::lock_guard lock(mutex_);
  const auto buffer = in_use_.find(handle);
  if (buffer == in_use_.end()) return false;
  packet = buffer->second;
  return true;
}

bool PacketBufferPool::release(Handle handle) {
  const std::lock_guard lock(mutex_);
  return free_.insert(in_use_.extract(handle)).inserted;
}

Bytes PacketBufferPool::take(Handle handle) {
  Bytes packet;
  if (read(handle, packet)) release(handle);
  return packet;
}

bool PacketBufferPool::clear() {
  const std::lock_guard lock(mutex_);
  const bool held_any = !in_use_.empty() || !free_.empty();
  in_use_.clear();
  free_.clear();
  return held_any;
}

}  // namespace plax
