// Bodies of the service's HTTP answers, straight to their readers: the channel service's and the
// push-URL service's. The HTTP layer on the wire, which hands them over, is the http_wire target.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/channel/channel_request.h"
#include "sdk/live/push_url_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  plax::VideoChatInfo info;
  (void)plax::ReadChannelAnswer(true, 200, body, info);
  (void)plax_livestream::ParsePushUrlAnswer(true, 200, body);
  (void)plax_livestream::MaskedAnswer(body);
  return 0;
}
