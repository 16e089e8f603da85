#include "engine/facade/engine_claim.h"

#include "engine/session/session_plax.h"

namespace plax {

// The right is the process's engine-started flag, which the session facade reads.
bool EngineClaim::acquire() {
  if (!held_) held_ = claim_engine_started();
  return held_;
}

void EngineClaim::release() {
  if (held_) set_engine_started(false);
  held_ = false;
}

bool EngineClaim::taken() {
  return engine_started();
}

}  // namespace plax
