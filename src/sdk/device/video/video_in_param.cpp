#include "base/json.h"
#include "sdk/device/video/video_source.h"

namespace plax {

VideoInParam VideoInParam::FromRequest(std::string path, int fps, const std::string& json,
                                       DeviceStartReply reply) {
  VideoInParam param{.path = std::move(path), .fps = fps, .reply = reply};
  const auto object = json::parse_object(json);
  if (!object) return param;
  param.width = json::get<int>(*object, "width");
  param.height = json::get<int>(*object, "height");
  // These count only as whole numbers, as applications have always sent them.
  if (const auto mjpg = json::find_exact<int>(*object, "mjpg")) param.mjpg = *mjpg != 0;
  if (const auto video = json::find_exact<int>(*object, "decklink_video")) {
    param.decklink_video = *video;
  }
  if (const auto audio = json::find_exact<int>(*object, "decklink_audio")) {
    param.decklink_audio = *audio;
  }
  if (const auto mode = json::find_exact<int>(*object, "mode")) param.mode = *mode;
  param.is_decklink = json::get<bool>(*object, "is_dicklink");
  return param;
}

}  // namespace plax
