#include "engine/facade/engine_claim.h"

#include <atomic>

namespace plax {
namespace {

std::atomic<bool> engine_running{false};

}  // namespace

bool EngineClaim::acquire() {
  if (!held_) held_ = !engine_running.exchange(true);
  return held_;
}

void EngineClaim::release() {
  if (held_) engine_running.store(false);
  held_ = false;
}

bool EngineClaim::taken() {
  return engine_running.load();
}

}  // namespace plax
