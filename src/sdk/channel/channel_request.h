// The channel request: the form that asks the channel service for a channel's id, token and relay
// addresses, and the reading of its answer.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/call/video_chat_info.h"

namespace plax {

struct ChannelRequestForm {
  std::string app_key;
  // The application's; when empty, one is made from the app key, the uid and the time.
  std::string checksum;
  std::string device_id;  // Left out of the form when empty.
  int64_t now_s = 0;      // "curtime"; the same value goes into the made checksum.
};

// The service's address with the form in its query; the body of the POST stays empty. Texts are
// percent-encoded, so that they cannot add fields of their own.
std::string MakeChannelRequestUrl(const std::string& service_url, const VideoChatInfo& info,
                                  const ChannelRequestForm& form);

// The "status" of a failed request, whose "error" has type PLAX_ERROR_CHANNEL; 200 for a good
// answer, whose members are then in `info`.
int ReadChannelAnswer(bool transferred, int http_code, const std::string& body,
                      VideoChatInfo& info);

}  // namespace plax
