// Forwarding in a meeting. A client keeps one send history and one arrival record for all members,
// so the relay renumbers what it sends and gives the feedback itself.
#pragma once

#include "service/relay_channel.h"

namespace plax::service {

// Passes a member's media, repair packet or notice on to those whom it concerns.
// Throws PPN::UnpackError.
void route_in_meeting(Channel& channel, Member& sender, const Incoming& incoming);

// Tells every sender what has arrived of its packets since the last call.
void send_arrival_feedback(Channel& channel);

}  // namespace plax::service
