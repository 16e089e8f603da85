/*
 * Passes the camera layer's calls on to the Linux kernel and finds video nodes in the file system.
 * The object holds no state, so one shared instance serves all cameras and threads. Failures leave
 * errno as the kernel set it, which callers read.
 */
#include "platform/v4l2/system_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace plax::v4l2 {
namespace {

namespace fs = std::filesystem;

constexpr char kDeviceFolder[] = "/dev";
constexpr char kStableLinkFolder[] = "/dev/v4l/by-id";

class MachineSystemCalls final : public SystemCalls {
 public:
  int open(const std::string& path) override {
    int fd;
    do {
      // O_NONBLOCK makes taking a frame fail with EAGAIN instead of waiting; O_CLOEXEC keeps the
      // descriptor out of programs the process starts.
      fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  // Not repeated after a signal: Linux has released the descriptor by then, and its number may
  // already belong to another thread's file.
  int close(int fd) override { return ::close(fd); }

  int ioctl(int fd, unsigned long request, void* argument) override {
    return ::ioctl(fd, request, argument);
  }

  void* mmap(size_t length, int fd, off_t offset) override {
    return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  }

  int munmap(void* address, size_t length) override { return ::munmap(address, length); }

  int poll(int fd, int timeout_ms) override {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&entry, 1, timeout_ms);
    // POLLERR can be among the events although only POLLIN is asked for, since the kernel reports
    // it regardless.
    return ready > 0 ? entry.revents : ready;
  }

  std::vector<std::string> video_nodes() override {
    std::vector<std::string> nodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kDeviceFolder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("video")) nodes.push_back(entry.path().string());
    }
    return nodes;
  }

  std::vector<std::pair<std::string, std::string>> stable_links() override {
    std::vector<std::pair<std::string, std::string>> links;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kStableLinkFolder, error)) {
      // Resolves a link to the "/dev/videoN" form that video_nodes gives, so the two can be
      // compared as strings. A link whose target is gone is skipped.
      const fs::path node = fs::canonical(entry.path(), error);
      if (!error) links.emplace_back(entry.path().string(), node.string());
    }
    return links;
  }
};

}  // namespace

std::shared_ptr<SystemCalls> machine_system_calls() {
  static const auto calls = std::make_shared<MachineSystemCalls>();
  return calls;
}

// Any failure other than an interruption is returned at once, with errno intact.
int retry_ioctl(SystemCalls& calls, int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = calls.ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace plax::v4l2
