#pragma once

#include <string>

namespace plax::service {

// The PEM text of a fresh RSA public key, under which clients send their media key at login. The
// private half is thrown away: media encryption is end to end, and this relay never opens a packet.
std::string make_relay_public_key();

}  // namespace plax::service
