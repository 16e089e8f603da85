// Reads the JSON extension of a call's start or join, and the relay addresses of the channel
// service, into the call's parameters.
#pragma once

#include <json/value.h>

#include <string_view>

#include "sdk/call/video_chat_info.h"

namespace plax {

enum class ChatInfoKeys {
  kJoin,  // The service supplies the channel's data.
  kFull,  // The application gives it: "cid", "id", "dispatch" and the rest.
};

// False refuses the call: an empty or malformed text, a root that is not an object, a stream
// encryption type without a token, or a key of a type that cannot be read. What was read before a
// refusal stays in `info`. Lists are appended to.
bool ParseVideoChatInfoJson(VideoChatInfo& info, ChatInfoKeys keys, std::string_view text);

// The members "turnaddrs", "proxyaddrs", "reproxyaddrs", "detectTurnAddrs", "webrtc" and "token"
// of the channel's address data. Empty addresses are skipped, and so is a group without one.
void ReadRelayAddresses(const Json::Value& addresses, VideoChatInfo& info);

}  // namespace plax
