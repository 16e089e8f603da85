// The system calls that the camera layer makes, behind one table, so that a test can put a scripted
// camera where the kernel's would be.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace plax::v4l2 {

// Each call answers as its namesake does: -1 (or MAP_FAILED) with errno set on failure.
// Implementations must be thread-safe: the reader thread of one camera and the control calls of
// another may run at once.
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  virtual int open(const std::string& path) = 0;  // read and write, non-blocking
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual void* mmap(size_t length, int fd, off_t offset) = 0;  // shared, read and write
  virtual int munmap(void* address, size_t length) = 0;
  // Waits for a frame: the returned events (POLLIN, POLLERR), 0 after the time-out, -1 on failure.
  virtual int poll(int fd, int timeout_ms) = 0;

  // The device nodes of video devices ("/dev/video0", ...), in any order.
  virtual std::vector<std::string> video_nodes() = 0;
  // The stable names of those nodes: pairs of a link ("/dev/v4l/by-id/...") and its node.
  virtual std::vector<std::pair<std::string, std::string>> stable_links() = 0;
};

// The kernel's.
std::shared_ptr<SystemCalls> machine_system_calls();

// `ioctl`, repeated while a signal interrupts it.
int retry_ioctl(SystemCalls& calls, int fd, unsigned long request, void* argument);

}  // namespace plax::v4l2
