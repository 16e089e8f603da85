#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/picture/pic_region.h"

namespace plax {

// Checks and copies the pictures that the application pushes, and logs when their size or rate
// changes. Thread-safe.
class CustomVideoInput {
 public:
  // Null for a picture that is refused. Both times are the wall clock's; the picture gets `now_ms`
  // unless `time_ms` is near it. The JSON's "subtype" is the format, I420 by default.
  std::shared_ptr<const PicRegion> Accept(int64_t now_ms, int64_t time_ms, ByteView data,
                                          uint32_t width, uint32_t height, const std::string& json);

 private:
  void LogChanges(const PicRegion& picture, int64_t now_ms);

  std::mutex mutex_;
  std::optional<int64_t> window_start_ms_;
  int64_t window_frames_ = 0;
  int64_t logged_fps_ = 0;
  int logged_width_ = 0;
  int logged_height_ = 0;
};

}  // namespace plax
