#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "media/picture/pic_region.h"

namespace plax {

namespace decklink {
class Driver;
}
namespace v4l2 {
class SystemCalls;
}

// The ids under which live sessions and the application know these two sources.
inline constexpr char kMainCameraId[] = "_plax_device_main_0_video_id_";
inline constexpr char kCustomVideoId[] = "_plax_device_custom_0_video_id_";

// Where the video devices send their pictures, and what they run on. Any function may be empty.
// Pictures come on their source's thread or the application's, so several may come at once.
struct VideoDeviceOptions {
  // The main camera's pictures and the application's (`custom`). The receiver knows whether there
  // is a call, and which of the two it wants; it answers whether the call took the picture.
  std::function<bool(const std::shared_ptr<const PicRegion>& picture, bool custom)> call_video = {};
  // The pictures of every source.
  std::function<void(const std::string& id, const std::shared_ptr<const PicRegion>& picture)>
      live_video = {};
  // Whether the main camera runs: on the video capture thread, whenever that may have changed.
  std::function<void(bool started)> main_camera_state = {};

  std::shared_ptr<v4l2::SystemCalls> cameras = {};       // Null: the machine's.
  std::shared_ptr<decklink::Driver> capture_cards = {};  // Null: the machine's.

  std::chrono::milliseconds check_period{8000};  // Of the cameras, while someone listens.
};

}  // namespace plax
