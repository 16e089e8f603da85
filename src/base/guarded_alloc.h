// Heap blocks framed by markers, so that an overrun shows in a memory dump:
// u32 total size, u32 head guard, the usable bytes, u32 tail guard (unaligned).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plax {

inline constexpr uint32_t kHeadGuard = 0x600DC0DE;
inline constexpr uint32_t kTailGuard = 0x0BADC0DE;

// The usable bytes, aligned to 8; null when memory runs out or the total does not fit 32 bits.
void* guarded_malloc(size_t size);
// Accepts null.
void guarded_free(void* usable);

}  // namespace plax
