// Cameras that a test plugs in, feeds and unplugs, behind the system calls of the camera layer.
// They behave as V4L2 drivers do: a request for a format is answered with what the driver can do.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/v4l2/camera.h"
#include "platform/v4l2/system_calls.h"

namespace plax::test {

struct ScriptedCamera {
  std::string node = "/dev/video0";
  std::string stable_link;  // none when empty
  std::string card = "Scripted Camera";
  bool captures = true;  // false: a metadata node
  std::vector<v4l2::CaptureFormat> formats;
  // A size that is not listed is taken as asked; otherwise the nearest listed one is.
  bool takes_any_size = false;
  int row_padding_bytes = 0;
  bool has_frame_interval = true;
  v4l2::FrameInterval shortest_interval{1, 30};
  v4l2::FrameInterval interval{1, 25};
};

// Thread-safe.
class ScriptedCameras final : public v4l2::SystemCalls {
 public:
  void plug(ScriptedCamera camera);
  // Open descriptors fail from now on, and the reader's poll reports an error.
  void unplug(const std::string& node);

  // Fills the next free buffer of a streaming camera; false when it has none. `damaged` sets the
  // driver's error flag.
  bool send_frame(const std::string& node, const std::vector<uint8_t>& bytes, bool damaged = false);
  // What the driver has settled on, as the camera would deliver it.
  v4l2::PixelLayout layout(const std::string& node);
  v4l2::FrameInterval interval(const std::string& node);
  bool streaming(const std::string& node);
  // The next `count` ioctl calls are interrupted by a signal.
  void interrupt_next(int count);
  int open_descriptors();
  // How often the cameras have been listed, as a device check does.
  int listings();

  int open(const std::string& path) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* argument) override;
  void* mmap(size_t length, int fd, off_t offset) override;
  int munmap(void* address, size_t length) override;
  int poll(int fd, int timeout_ms) override;
  std::vector<std::string> video_nodes() override;
  std::vector<std::pair<std::string, std::string>> stable_links() override;

 private:
  struct Buffer {
    std::vector<uint8_t> memory;
    uint32_t bytes_used = 0;
    bool queued = false;
    bool damaged = false;
  };
  struct State {
    ScriptedCamera script;
    bool plugged = true;
    v4l2::PixelLayout layout;
    std::vector<Buffer> buffers;
    std::deque<uint32_t> filled;  // buffer indices, in the order they were filled
    bool streaming = false;
  };

  State* state_of_fd(int fd);
  int control(State& state, unsigned long request, void* argument);
  void settle_format(State& state, uint32_t fourcc, int width, int height);

  std::mutex mutex_;
  std::condition_variable frame_ready_;
  std::map<std::string, State> cameras_;
  std::map<int, std::string> descriptors_;
  int next_fd_ = 100;
  int interruptions_ = 0;
  int listings_ = 0;
};

// YUYV, BGR24 and so on, for the scripts.
uint32_t fourcc(std::string_view code);  // four characters

}  // namespace plax::test
