/*
 * Drives one V4L2 capture device by ioctls and delivers its frames from memory shared with the
 * driver. Open checks that the node can stream, and the format and interval are settled before
 * Run, which maps the buffers, turns streaming on and starts the reader thread. That thread polls,
 * takes a filled buffer, calls back and queues the buffer again. Stop undoes this in reverse: the
 * reader has to end before the buffers go. Two atomic flags link the threads: stopping_ asks the
 * reader to end, and streaming_ tells whether it still runs.
 */
#include "platform/v4l2/camera.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>

#include "base/sdk_log.h"

namespace plax::v4l2 {
namespace {

constexpr uint32_t kBufferCount = 4;
// How often the reader looks up from a silent device to see whether it should end.
constexpr int kPollTimeoutMs = 100;

// A driver can serve several nodes. `capabilities` then covers the whole device, while
// `device_caps`, where the driver fills it in, covers just the opened node.
bool can_stream_video(const v4l2_capability& capability) {
  const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                         : capability.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

PixelLayout layout_of(const v4l2_format& format) {
  const v4l2_pix_format& pix = format.fmt.pix;
  return {.fourcc = pix.pixelformat,
          .width = static_cast<int>(pix.width),
          .height = static_cast<int>(pix.height),
          .bytes_per_line = static_cast<int>(pix.bytesperline),
          .image_bytes = pix.sizeimage};
}

}  // namespace

std::unique_ptr<Camera> Camera::Open(std::shared_ptr<SystemCalls> calls, const std::string& path) {
  const int fd = calls->open(path);
  if (fd < 0) return nullptr;
  // From here the camera owns the descriptor, so the early return below closes it through the
  // destructor.
  std::unique_ptr<Camera> camera(new Camera(std::move(calls), fd));
  v4l2_capability capability{};
  if (camera->control(VIDIOC_QUERYCAP, &capability) < 0 || !can_stream_video(capability)) {
    return nullptr;
  }
  return camera;
}

Camera::~Camera() {
  Stop();
  calls_->close(fd_);
}

int Camera::control(unsigned long request, void* argument) const {
  return retry_ioctl(*calls_, fd_, request, argument);
}

// Counts each index up until the driver refuses it, which marks the end of a list. A format for
// which the driver lists no sizes does not appear.
std::vector<CaptureFormat> Camera::formats() const {
  std::vector<CaptureFormat> formats;
  v4l2_fmtdesc description{.index = 0, .type = V4L2_BUF_TYPE_VIDEO_CAPTURE};
  for (; control(VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
    v4l2_frmsizeenum size{.index = 0, .pixel_format = description.pixelformat};
    for (; control(VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      const uint32_t fourcc = description.pixelformat;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        formats.push_back({fourcc, static_cast<int>(size.discrete.width),
                           static_cast<int>(size.discrete.height)});
        continue;
      }
      // A range from 160x120 to 1920x1080 gives two entries, 1920x1080 and then 160x120.
      formats.push_back({fourcc, static_cast<int>(size.stepwise.max_width),
                         static_cast<int>(size.stepwise.max_height)});
      formats.push_back({fourcc, static_cast<int>(size.stepwise.min_width),
                         static_cast<int>(size.stepwise.min_height)});
      break;  // a range is described once
    }
  }
  return formats;
}

std::optional<PixelLayout> Camera::format() const {
  v4l2_format format{.type = V4L2_BUF_TYPE_VIDEO_CAPTURE};
  if (control(VIDIOC_G_FMT, &format) < 0) return std::nullopt;
  return layout_of(format);
}

// The ioctl overwrites the request with the driver's choice, and the layout is read from that.
// Drivers commonly refuse a new format while buffers are allocated, so call Stop before it.
std::optional<PixelLayout> Camera::set_format(uint32_t fourcc, int width, int height) {
  v4l2_format format{.type = V4L2_BUF_TYPE_VIDEO_CAPTURE};
  format.fmt.pix.pixelformat = fourcc;
  // A negative size would turn into a huge unsigned one; it becomes 0, and the driver picks a
  // size.
  format.fmt.pix.width = static_cast<uint32_t>(std::max(width, 0));
  format.fmt.pix.height = static_cast<uint32_t>(std::max(height, 0));
  // Asks for whole frames rather than interlaced fields.
  format.fmt.pix.field = V4L2_FIELD_NONE;
  if (control(VIDIOC_S_FMT, &format) < 0) return std::nullopt;
  return layout_of(format);
}

std::optional<FrameInterval> Camera::frame_interval() const {
  v4l2_streamparm parameters{.type = V4L2_BUF_TYPE_VIDEO_CAPTURE};
  if (control(VIDIOC_G_PARM, &parameters) < 0 ||
      !(parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
    return std::nullopt;
  }
  const v4l2_fract& time = parameters.parm.capture.timeperframe;
  // A fraction of 1/30 means 30 frames a second.
  return FrameInterval{time.numerator, time.denominator};
}

std::optional<FrameInterval> Camera::set_frame_interval(FrameInterval interval) {
  v4l2_streamparm parameters{.type = V4L2_BUF_TYPE_VIDEO_CAPTURE};
  parameters.parm.capture.timeperframe = {interval.numerator, interval.denominator};
  if (control(VIDIOC_S_PARM, &parameters) < 0) return std::nullopt;
  const v4l2_fract& time = parameters.parm.capture.timeperframe;
  return FrameInterval{time.numerator, time.denominator};
}

// The layout is read once and copied into the reader, so it holds for the whole run.
bool Camera::Run(FrameCallback on_frame) {
  Stop();
  const std::optional<PixelLayout> layout = format();
  if (!layout || !MapBuffers()) return false;
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (control(VIDIOC_STREAMON, &type) < 0) {
    UnmapBuffers();
    return false;
  }
  // Both flags are set before the thread exists. Set afterwards, streaming_ could overwrite the
  // false of a reader that has already failed.
  stopping_ = false;
  streaming_ = true;
  if (!reader_.Create("camera reader", ubrik::ThreadPriority::kDefault,
                      [this, on_frame = std::move(on_frame), layout = *layout] {
                        ReadFrames(on_frame, layout);
                      })) {
    Stop();
    return false;
  }
  return true;
}

// Waits at most for one poll time-out plus a frame in delivery.
void Camera::Stop() {
  stopping_ = true;
  // A thread cannot join itself. Called from the frame callback, Stop just raises the flag; the
  // buffers stay mapped until the owner calls Stop or Run, or destroys the camera.
  if (reader_.IsCurrent()) return;
  reader_.Join();
  // No buffers means that nothing was started or that it is already undone, which makes a repeated
  // Stop harmless.
  if (buffers_.empty()) return;
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Streaming goes off before the buffers are released, as the driver does not free them while it
  // streams.
  control(VIDIOC_STREAMOFF, &type);
  UnmapBuffers();
  streaming_ = false;
}

bool Camera::MapBuffers() {
  v4l2_requestbuffers request{
      .count = kBufferCount, .type = V4L2_BUF_TYPE_VIDEO_CAPTURE, .memory = V4L2_MEMORY_MMAP};
  // The driver writes the number it grants into `count`, which may differ from the four asked for.
  if (control(VIDIOC_REQBUFS, &request) < 0 || request.count == 0) return false;
  for (uint32_t index = 0; index < request.count; ++index) {
    v4l2_buffer buffer{
        .index = index, .type = V4L2_BUF_TYPE_VIDEO_CAPTURE, .memory = V4L2_MEMORY_MMAP};
    if (control(VIDIOC_QUERYBUF, &buffer) < 0) break;
    void* address = calls_->mmap(buffer.length, fd_, buffer.m.offset);
    if (address == MAP_FAILED) break;
    // Buffers are added in index order, so a position in buffers_ is the driver's index;
    // DeliverOne looks them up that way.
    buffers_.push_back({address, buffer.length});
    if (control(VIDIOC_QBUF, &buffer) < 0) break;
  }
  if (buffers_.size() == request.count) return true;
  log_error("[Video][Device]camera buffers cannot be mapped, errno {0}", errno);
  UnmapBuffers();
  return false;
}

// The mappings go first, because a driver may refuse to free buffers that are still mapped. A
// request for zero buffers is what frees them.
void Camera::UnmapBuffers() {
  for (const Mapping& mapping : buffers_) calls_->munmap(mapping.address, mapping.length);
  buffers_.clear();
  v4l2_requestbuffers release{
      .count = 0, .type = V4L2_BUF_TYPE_VIDEO_CAPTURE, .memory = V4L2_MEMORY_MMAP};
  control(VIDIOC_REQBUFS, &release);
}

void Camera::ReadFrames(const FrameCallback& on_frame, const PixelLayout& layout) {
  while (!stopping_) {
    const int events = calls_->poll(fd_, kPollTimeoutMs);
    if (events < 0 && errno == EINTR) continue;
    // A time-out is no failure; it brings the loop back to check stopping_.
    if (events == 0) continue;
    if (events < 0 || (events & POLLERR) || !DeliverOne(on_frame, layout)) {
      log_error("[Video][IO]camera stopped delivering, errno {0}", errno);
      break;
    }
  }
  // Reached after a failure as well as after Stop, so the owner can notice a lost device by asking
  // streaming().
  streaming_ = false;
}

bool Camera::DeliverOne(const FrameCallback& on_frame, const PixelLayout& layout) {
  v4l2_buffer buffer{.type = V4L2_BUF_TYPE_VIDEO_CAPTURE, .memory = V4L2_MEMORY_MMAP};
  // The descriptor is non-blocking: EAGAIN means that no frame is ready yet, and the reader goes
  // on.
  if (control(VIDIOC_DQBUF, &buffer) < 0) return errno == EAGAIN;
  if (buffer.index >= buffers_.size()) return false;
  const Mapping& mapping = buffers_[buffer.index];
  // The view ends at the mapping even if the driver reports more bytes used.
  const ByteView bytes(static_cast<const uint8_t*>(mapping.address),
                       std::min<size_t>(buffer.bytesused, mapping.length));
  on_frame(
      {.bytes = bytes, .layout = layout, .damaged = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0});
  // The buffer goes back only after the callback, for the driver may overwrite it from then on. A
  // slow callback thus holds one buffer while the driver fills the others.
  return control(VIDIOC_QBUF, &buffer) == 0;
}

}  // namespace plax::v4l2
