// The JSON that the application passes, straight to its readers: plax_init's, a call's start or
// join extension, and the server settings. Thousands of inputs a second; the exported functions
// themselves, with their threads, are the api_calls target.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sdk/channel/video_chat_info_json.h"
#include "sdk/config/plax_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto keys : {plax::ChatInfoKeys::kJoin, plax::ChatInfoKeys::kFull}) {
    plax::VideoChatInfo info;
    (void)plax::ParseVideoChatInfoJson(info, keys, text);
  }
  // A configuration of its own, so that inputs do not build on each other.
  plax::PLAXConfig config;
  (void)config.InitFromJson(text);
  (void)config.LoadServerSettings(text);
  return 0;
}
