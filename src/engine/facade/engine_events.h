// Routes what a session reports to the call's audio client and to the engine's sink.
#pragma once

#include <functional>

#include "engine/session/session_callbacks.h"

namespace qal {
class VoMediaEngineSink;
}

namespace plax {

class QALVoipClient;

// Adds to `callbacks` the events that the engine handles, leaving the others as they are. The
// audio client must outlive the session; `sink` may be null. `on_logout_done` runs after the sink
// has heard of the logout.
SessionCallbacks route_engine_events(SessionCallbacks callbacks, QALVoipClient& audio,
                                     qal::VoMediaEngineSink* sink,
                                     std::function<void()> on_logout_done);

}  // namespace plax
