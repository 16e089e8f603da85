#pragma once

#include <string>

#include "engine/protocol/relay_messages.h"
#include "engine/session/session_context.h"

namespace plax {

// The login request for the session as it stands now. The media key goes in only under the relay's
// public key.
TurnReq_1 make_login_request(const SessionContext& context, const std::string& rtmp_url,
                             bool is_relogin);

}  // namespace plax
