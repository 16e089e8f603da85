// When a call paces what it sends and probes for bandwidth, and when it stops. Every rule that
// starts or stops pacing is here, one per event; SendTarget carries the verdict out.
#pragma once

#include <string_view>

#include "engine/qos/call_conditions.h"

namespace plax {

// What may change whether the call paces. Each is handed over after the call conditions have
// taken the change in.
enum class PacingEvent {
  kLoggedIn,       // The relay accepted the first login.
  kPeerConnected,  // A two-party call's peer answered its first echo; its version is known.
  kVideoSent,      // A video frame goes out.
  kCallModeChanged,
  kAudienceChanged,
  kPeriodicCheck,  // The QoS layer's step of once a second.
  kMediaReceived,  // A media packet came, and told whether its sender can feed pacing back.
};

struct PacingVerdict {
  enum class Action {
    kNone,
    kStart,       // Unless the remote cannot feed it back.
    kForceStart,  // Whatever the remote.
    kStop,
  };

  Action action = Action::kNone;
  std::string_view log_text;  // Empty for a change that is not logged.
  bool log_thread = false;    // The line names the session thread.
};

// Nothing when the call already paces, or already does not, as the rule wants.
PacingVerdict pacing_verdict(PacingEvent event, const CallConditions& call);

}  // namespace plax
