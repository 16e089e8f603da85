// What every video source offers the video device manager: cameras and capture cards alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/picture/pic_region.h"
#include "sdk/device/device_reports.h"

namespace plax {

using VideoFrameCallback = std::function<void(const std::shared_ptr<const PicRegion>& picture)>;

// What a source captures, enough to start it again.
struct VideoCaptureParam {
  std::string path;
  int fps = 0;
  int width = 0;
  int height = 0;
  bool mjpg = true;
};

// A start request.
struct VideoInParam {
  // From the arguments of a start export; the JSON's keys replace the defaults when it is an
  // object. A JSON object without "width" or "height" gives 0 there, which keeps a camera's size.
  static VideoInParam FromRequest(std::string path, int fps, const std::string& json,
                                  DeviceStartReply reply);

  std::string path;  // empty: the first camera; for a capture card, its id
  int width = 640;
  int height = 480;
  bool mjpg = true;  // MJPEG may be captured
  bool is_decklink = false;
  int decklink_video = 1;
  int decklink_audio = 1;
  int mode = 0;  // a capture card's display mode; 0 or less is the card's default
  int fps = 0;   // 0: as the source has it, 25 for a new camera
  DeviceStartReply reply = {};
};

// Owned by a shared pointer; used by the video capture thread, except that frames come on the
// source's own thread.
class VideoSourceBase {
 public:
  virtual ~VideoSourceBase() = default;
  // The camera's path or the card's id.
  virtual std::string GetDeviceId() const = 0;
  virtual bool Start(VideoInParam param, VideoFrameCallback on_frame) = 0;
  virtual bool Stop() = 0;
  virtual bool IsStarted() const = 0;
  virtual VideoCaptureParam GetCaptureParam() const = 0;
};

}  // namespace plax
