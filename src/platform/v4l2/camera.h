// One open V4L2 capture device: its formats, its format and frame interval, and a reader thread
// that hands out each frame from buffers mapped from the driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/thread/thread.h"
#include "platform/v4l2/system_calls.h"

namespace plax::v4l2 {

// A pixel format (a V4L2 four-character code) at one frame size.
struct CaptureFormat {
  uint32_t fourcc = 0;
  int width = 0;
  int height = 0;
};

// What the driver delivers. Rows may be longer than their pixels need (`bytes_per_line`).
struct PixelLayout {
  uint32_t fourcc = 0;
  int width = 0;
  int height = 0;
  int bytes_per_line = 0;
  size_t image_bytes = 0;
};

// Seconds per frame, as a fraction.
struct FrameInterval {
  uint32_t numerator = 0;
  uint32_t denominator = 0;
};

struct Frame {
  ByteView bytes;  // as many as the driver filled; valid during the callback only
  PixelLayout layout;
  bool damaged = false;  // the driver marked the frame as corrupt
};

// Not thread-safe: its owner makes every call on one thread. Frames come on the reader thread.
class Camera {
 public:
  using FrameCallback = std::function<void(const Frame& frame)>;

  // Null when the node cannot be opened or cannot stream video.
  static std::unique_ptr<Camera> Open(std::shared_ptr<SystemCalls> calls, const std::string& path);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Every format at every size the driver lists; a size range gives its largest and smallest size.
  std::vector<CaptureFormat> formats() const;

  std::optional<PixelLayout> format() const;
  // The driver may change size or format silently, so the answer is what it settled on.
  std::optional<PixelLayout> set_format(uint32_t fourcc, int width, int height);

  // Nothing when the driver has no frame interval to set.
  std::optional<FrameInterval> frame_interval() const;
  // What the driver settled on.
  std::optional<FrameInterval> set_frame_interval(FrameInterval interval);

  // Maps the buffers and starts streaming in the format in force. False when the driver refuses.
  bool Run(FrameCallback on_frame);
  // Waits for a frame in delivery, except on the reader thread itself.
  void Stop();
  // False once the device has failed or gone, and after Stop.
  bool streaming() const { return streaming_; }

 private:
  struct Mapping {
    void* address = nullptr;
    size_t length = 0;
  };

  Camera(std::shared_ptr<SystemCalls> calls, int fd) : calls_(std::move(calls)), fd_(fd) {}
  int control(unsigned long request, void* argument) const;
  bool MapBuffers();
  void UnmapBuffers();
  void ReadFrames(const FrameCallback& on_frame, const PixelLayout& layout);
  // False when the device has failed.
  bool DeliverOne(const FrameCallback& on_frame, const PixelLayout& layout);

  const std::shared_ptr<SystemCalls> calls_;
  const int fd_;
  std::vector<Mapping> buffers_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> streaming_ = false;
  ubrik::Thread reader_;
};

}  // namespace plax::v4l2
