// Hands every captured picture to the application's capture-data callback, in the format that it
// asked for. Thread-safe: pictures come on each source's own thread.
#pragma once

#include <plax/device.h>

#include <memory>
#include <mutex>
#include <string>

#include "media/picture/pic_region.h"

namespace plax {

class CaptureDataOutput {
 public:
  // `json`'s "subtype" is the format wanted, RGB32 by default; 3 takes pictures as captured.
  void SetCallback(const std::string& json, PLAXVideoDataCallback callback, const void* user_data);

  // On the thread that delivers the picture. A subtype that cannot be produced gets size 0.
  void Deliver(const std::string& id, const PicRegion& picture);

 private:
  // Read together, so that a picture never pairs one callback with another's user data.
  std::mutex mutex_;
  int subtype_ = 0;
  PLAXVideoDataCallback callback_ = nullptr;
  const void* user_data_ = nullptr;
};

}  // namespace plax
