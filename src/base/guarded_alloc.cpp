#include "base/guarded_alloc.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace plax {
namespace {

constexpr size_t kHeadBytes = 8;
constexpr size_t kFrameBytes = kHeadBytes + sizeof kTailGuard;

}  // namespace

void* guarded_malloc(size_t size) {
  if (size > std::numeric_limits<uint32_t>::max() - kFrameBytes) return nullptr;
  auto* block = static_cast<uint8_t*>(std::malloc(size + kFrameBytes));
  if (!block) return nullptr;
  const uint32_t head[] = {static_cast<uint32_t>(size + kFrameBytes), kHeadGuard};
  std::memcpy(block, head, kHeadBytes);
  std::memcpy(block + kHeadBytes + size, &kTailGuard, sizeof kTailGuard);
  return block + kHeadBytes;
}

void guarded_free(void* usable) {
  if (usable) std::free(static_cast<uint8_t*>(usable) - kHeadBytes);
}

}  // namespace plax
