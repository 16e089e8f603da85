// What the channel service tells anyone who asks for a channel by name, as one that guessed the
// channel's name would ask, or a test that must know where the call's relay is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/inet_address.h"

namespace plax::test {

struct ChannelFacts {
  uint64_t id = 0;
  Net::InetAddress relay;  // The first that it names.
};

// `url` is the settings' "plax_server"; nothing when the service does not answer as it should.
std::optional<ChannelFacts> ask_channel(const std::string& url, const std::string& channel,
                                        uint64_t uid);

}  // namespace plax::test
