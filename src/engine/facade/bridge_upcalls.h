// The session events that IClientChat passes up to the class derived from it.
#pragma once

#include "engine/session/session_callbacks.h"

namespace plax {

class IClientChat;

// The upcalls of `client`, which must outlive the session.
SessionCallbacks bridge_upcalls(IClientChat& client);

}  // namespace plax
