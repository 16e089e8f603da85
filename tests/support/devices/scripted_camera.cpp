/*
 * Plays the part of the V4L2 driver in memory: the overridden system calls serve the camera layer,
 * while the test plugs cameras and sends frames from the other side. Both sides meet in a per-node
 * state guarded by one mutex. A buffer is queued by the reader, filled by send_frame(), listed as
 * filled, and taken out again by the reader, who must queue it anew. The usual order of calls is
 * format, buffer request, mapping, queueing, stream on, then poll and dequeue.
 */
#include "support/devices/scripted_camera.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace plax::test {
namespace {

// The offset is only a token for the buffer's index: buffer 2 gets 2097152, which mmap() divides
// back to 2. Buffers larger than the step therefore do not collide.
constexpr off_t kBufferOffsetStep = 1 << 20;

// Reports failure as a system call does, so that callers can read errno.
int fail(int error) {
  errno = error;
  return -1;
}

int bytes_per_pixel(uint32_t code) {
  switch (code) {
    case V4L2_PIX_FMT_BGR24:
      return 3;
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_BGR32:
      return 4;
    default:
      // Every other code counts as two bytes a pixel, which suits packed 4:2:2 formats such as
      // YUYV.
      return 2;
  }
}

bool compressed(uint32_t code) {
  return code == V4L2_PIX_FMT_MJPEG || code == V4L2_PIX_FMT_JPEG;
}

// Always leaves a closing null: a name of 40 characters in a 32-byte field keeps its first 31.
void copy_text(const std::string& text, uint8_t* out, size_t size) {
  std::memset(out, 0, size);
  std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

uint32_t fourcc(std::string_view code) {
  return v4l2_fourcc(code[0], code[1], code[2], code[3]);
}

void ScriptedCameras::plug(ScriptedCamera camera) {
  const std::lock_guard lock(mutex_);
  State state{.script = camera};
  // Settling on the first format at once gives a reader that asks before setting one a valid
  // answer.
  if (!camera.formats.empty()) {
    const auto& first = camera.formats.front();
    settle_format(state, first.fourcc, first.width, first.height);
  }
  // Plugging a node again replaces its whole state, buffers and streaming included.
  cameras_.insert_or_assign(camera.node, std::move(state));
}

void ScriptedCameras::unplug(const std::string& node) {
  const std::lock_guard lock(mutex_);
  // The entry is only marked, not erased, because open descriptors still look it up and a waiting
  // poll() holds a pointer to it.
  if (const auto found = cameras_.find(node); found != cameras_.end())
    found->second.plugged = false;
  frame_ready_.notify_all();
}

bool ScriptedCameras::send_frame(const std::string& node, const std::vector<uint8_t>& bytes,
                                 bool damaged) {
  const std::lock_guard lock(mutex_);
  const auto found = cameras_.find(node);
  if (found == cameras_.end() || !found->second.streaming) return false;
  State& state = found->second;
  for (uint32_t index = 0; index < state.buffers.size(); ++index) {
    Buffer& buffer = state.buffers[index];
    // A buffer that is not queued belongs to the reader, who may still be looking at its memory.
    if (!buffer.queued) continue;
    // A frame larger than the buffer is cut: 100 bytes into a buffer of 80 leave 80, and the
    // reader is told 80.
    const size_t used = std::min(bytes.size(), buffer.memory.size());
    std::memcpy(buffer.memory.data(), bytes.data(), used);
    buffer.bytes_used = static_cast<uint32_t>(used);
    buffer.damaged = damaged;
    buffer.queued = false;
    state.filled.push_back(index);
    frame_ready_.notify_all();
    return true;
  }
  return false;
}

v4l2::PixelLayout ScriptedCameras::layout(const std::string& node) {
  const std::lock_guard lock(mutex_);
  // An unknown node throws std::out_of_range here and in interval(), whereas streaming() just
  // answers false.
  return cameras_.at(node).layout;
}

v4l2::FrameInterval ScriptedCameras::interval(const std::string& node) {
  const std::lock_guard lock(mutex_);
  return cameras_.at(node).script.interval;
}

bool ScriptedCameras::streaming(const std::string& node) {
  const std::lock_guard lock(mutex_);
  const auto found = cameras_.find(node);
  return found != cameras_.end() && found->second.streaming;
}

void ScriptedCameras::interrupt_next(int count) {
  const std::lock_guard lock(mutex_);
  // A new count replaces what was left of the last one; it is not added.
  interruptions_ = count;
}

int ScriptedCameras::open_descriptors() {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(descriptors_.size());
}

int ScriptedCameras::open(const std::string& path) {
  const std::lock_guard lock(mutex_);
  // A path that matches no stable link is taken as the node name itself. Descriptors then remember
  // the node, whichever way it was opened.
  std::string node = path;
  for (const auto& [name, state] : cameras_) {
    if (!state.script.stable_link.empty() && state.script.stable_link == path) node = name;
  }
  const auto found = cameras_.find(node);
  if (found == cameras_.end() || !found->second.plugged) return fail(ENOENT);
  descriptors_[next_fd_] = node;
  // Numbers only go up and are not reused, so a closed descriptor keeps failing with EBADF.
  return next_fd_++;
}

int ScriptedCameras::close(int fd) {
  const std::lock_guard lock(mutex_);
  return descriptors_.erase(fd) == 1 ? 0 : fail(EBADF);
}

// The caller must hold the mutex, and go on holding it while it uses the pointer.
ScriptedCameras::State* ScriptedCameras::state_of_fd(int fd) {
  const auto descriptor = descriptors_.find(fd);
  if (descriptor == descriptors_.end()) return nullptr;
  return &cameras_.at(descriptor->second);
}

int ScriptedCameras::ioctl(int fd, unsigned long request, void* argument) {
  const std::lock_guard lock(mutex_);
  // The interruption comes before everything else, so an interrupted request has changed nothing
  // and can simply be repeated. It is used up even by a bad descriptor.
  if (interruptions_ > 0) {
    --interruptions_;
    return fail(EINTR);
  }
  State* state = state_of_fd(fd);
  if (!state) return fail(EBADF);
  if (!state->plugged) return fail(ENODEV);
  return control(*state, request, argument);
}

// Turns a request into a format the camera has, and stores the layout that follows from it. There
// must be at least one listed format, since an unknown code falls back to the first.
void ScriptedCameras::settle_format(State& state, uint32_t code, int width, int height) {
  const auto& formats = state.script.formats;
  if (std::none_of(formats.begin(), formats.end(),
                   [&](const auto& format) { return format.fourcc == code; })) {
    code = formats.front().fourcc;
  }
  const bool listed = std::any_of(formats.begin(), formats.end(), [&](const auto& format) {
    return format.fourcc == code && format.width == width && format.height == height;
  });
  if (!listed && !state.script.takes_any_size) {
    // The nearest size is judged by area alone. With 640x480 and 1280x720 listed, a request for
    // 800x600 (480000 pixels) is off by 172800 and 441600, so 640x480 wins. On a tie the earlier
    // entry stays.
    const int64_t area = int64_t{width} * height;
    int64_t best = -1;
    for (const auto& format : formats) {
      if (format.fourcc != code) continue;
      const int64_t distance = std::abs(int64_t{format.width} * format.height - area);
      if (best < 0 || distance < best) {
        best = distance;
        width = format.width;
        height = format.height;
      }
    }
  }
  // A YUYV row of 640 pixels with 16 bytes of padding takes 640 * 2 + 16 = 1296 bytes, so 480 rows
  // take 622080. Compressed images have no fixed row; two bytes a pixel, here 614400, is the room
  // given to a frame.
  const int row =
      compressed(code) ? 0 : width * bytes_per_pixel(code) + state.script.row_padding_bytes;
  state.layout = {
      .fourcc = code,
      .width = width,
      .height = height,
      .bytes_per_line = row,
      .image_bytes = compressed(code) ? size_t(width) * height * 2 : size_t(row) * height};
}

int ScriptedCameras::control(State& state, unsigned long request, void* argument) {
  const ScriptedCamera& script = state.script;
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* capability = static_cast<v4l2_capability*>(argument);
      *capability = {};
      copy_text("scripted", capability->driver, sizeof capability->driver);
      copy_text(script.card, capability->card, sizeof capability->card);
      capability->device_caps =
          script.captures ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING : V4L2_CAP_META_CAPTURE;
      // These flags describe the whole device, device_caps only this node. A metadata node
      // therefore shows capture here too, and a reader has to go by device_caps to tell them
      // apart.
      capability->capabilities = capability->device_caps | V4L2_CAP_VIDEO_CAPTURE |
                                 V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* description = static_cast<v4l2_fmtdesc*>(argument);
      // The script has one entry per size, so codes are gathered without repeats: YUYV, YUYV,
      // MJPEG enumerate as two formats. EINVAL past the last one ends the reader's loop.
      std::vector<uint32_t> codes;
      for (const auto& format : script.formats) {
        if (std::find(codes.begin(), codes.end(), format.fourcc) == codes.end()) {
          codes.push_back(format.fourcc);
        }
      }
      if (description->index >= codes.size()) return fail(EINVAL);
      description->pixelformat = codes[description->index];
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* size = static_cast<v4l2_frmsizeenum*>(argument);
      uint32_t index = 0;
      for (const auto& format : script.formats) {
        if (format.fourcc != size->pixel_format) continue;
        // The index counts only sizes of the requested code, so entries of other formats in
        // between do not shift it.
        if (index++ != size->index) continue;
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete = {static_cast<uint32_t>(format.width),
                          static_cast<uint32_t>(format.height)};
        return 0;
      }
      return fail(EINVAL);
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT: {
      auto* format = static_cast<v4l2_format*>(argument);
      if (request == VIDIOC_S_FMT) {
        // The layout fixes the size of the buffers, so it must not change while frames flow.
        if (state.streaming) return fail(EBUSY);
        settle_format(state, format->fmt.pix.pixelformat, static_cast<int>(format->fmt.pix.width),
                      static_cast<int>(format->fmt.pix.height));
      }
      // Setting and getting both answer with the settled layout; this is how a reader learns that
      // it got something other than it asked for.
      format->fmt.pix.pixelformat = state.layout.fourcc;
      format->fmt.pix.width = static_cast<uint32_t>(state.layout.width);
      format->fmt.pix.height = static_cast<uint32_t>(state.layout.height);
      format->fmt.pix.bytesperline = static_cast<uint32_t>(state.layout.bytes_per_line);
      format->fmt.pix.sizeimage = static_cast<uint32_t>(state.layout.image_bytes);
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* parameters = static_cast<v4l2_streamparm*>(argument);
      // Without interval support the getter succeeds with the capability flag clear, while the
      // setter is refused.
      if (!script.has_frame_interval) {
        parameters->parm.capture = {};
        return request == VIDIOC_G_PARM ? 0 : fail(EINVAL);
      }
      if (request == VIDIOC_S_PARM) {
        const v4l2_fract asked = parameters->parm.capture.timeperframe;
        const v4l2::FrameInterval shortest = script.shortest_interval;
        // Cross-multiplying compares the fractions without rounding. Asking 1/60 of a camera
        // limited to 1/30 gives 1 * 30 < 1 * 60, so it gets 1/30. A zero denominator such as 1/0
        // passes this test, hence the separate check below.
        const bool too_short = uint64_t{asked.numerator} * shortest.denominator <
                               uint64_t{shortest.numerator} * asked.denominator;
        state.script.interval = too_short || asked.denominator == 0
                                    ? shortest
                                    : v4l2::FrameInterval{asked.numerator, asked.denominator};
      }
      parameters->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      parameters->parm.capture.timeperframe = {state.script.interval.numerator,
                                               state.script.interval.denominator};
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* request_buffers = static_cast<v4l2_requestbuffers*>(argument);
      if (state.streaming) return fail(EBUSY);
      // Old buffers go first, which ends any pointer that mmap() gave out for them. The new ones
      // take their size from the current layout, so the format has to be set before; a count of
      // zero just frees them.
      state.buffers.clear();
      state.filled.clear();
      for (uint32_t i = 0; i < request_buffers->count; ++i) {
        state.buffers.push_back({.memory = std::vector<uint8_t>(state.layout.image_bytes)});
      }
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(argument);
      if (buffer->index >= state.buffers.size()) return fail(EINVAL);
      // The reader hands this length and offset back to mmap(), which accepts no other length.
      buffer->length = static_cast<uint32_t>(state.buffers[buffer->index].memory.size());
      buffer->m.offset = static_cast<uint32_t>(kBufferOffsetStep * buffer->index);
      // From here send_frame() may write to the buffer.
      if (request == VIDIOC_QBUF) state.buffers[buffer->index].queued = true;
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(argument);
      // Nothing waits here, as with a non-blocking descriptor; waiting is the job of poll().
      if (state.filled.empty()) return fail(EAGAIN);
      const uint32_t index = state.filled.front();
      state.filled.pop_front();
      buffer->index = index;
      buffer->bytesused = state.buffers[index].bytes_used;
      // A damaged frame is still delivered, with its flag set, and it is up to the reader to drop
      // it.
      buffer->flags = state.buffers[index].damaged ? V4L2_BUF_FLAG_ERROR : 0;
      return 0;
    }
    case VIDIOC_STREAMON:
      state.streaming = true;
      return 0;
    case VIDIOC_STREAMOFF:
      state.streaming = false;
      // Frames not yet fetched are lost and all buffers return to the reader, who must queue them
      // again before the next start. Their memory stays mapped.
      state.filled.clear();
      for (Buffer& buffer : state.buffers) buffer.queued = false;
      return 0;
    default:
      // The kernel's usual answer to a request that a device does not know.
      return fail(ENOTTY);
  }
}

void* ScriptedCameras::mmap(size_t length, int fd, off_t offset) {
  const std::lock_guard lock(mutex_);
  State* state = state_of_fd(fd);
  const size_t index = static_cast<size_t>(offset / kBufferOffsetStep);
  if (!state || index >= state->buffers.size() || state->buffers[index].memory.size() != length) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  // The reader gets the buffer's own memory, so a frame copied in by send_frame() is visible
  // without a further step.
  return state->buffers[index].memory.data();
}

// The memory belongs to the buffer list, so there is nothing to release here.
int ScriptedCameras::munmap(void*, size_t) {
  return 0;
}

int ScriptedCameras::poll(int fd, int timeout_ms) {
  std::unique_lock lock(mutex_);
  State* state = state_of_fd(fd);
  if (!state) return fail(EBADF);
  // The wait lets go of the mutex, without which no frame or unplugging could come in from another
  // thread. Both conditions are checked first, so a frame that is already there returns at once.
  frame_ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return !state->plugged || !state->filled.empty(); });
  // Unplugging outranks frames that are still waiting. The result is the event bits themselves,
  // with 0 for a timeout.
  if (!state->plugged) return POLLERR;
  return state->filled.empty() ? 0 : POLLIN;
}

std::vector<std::string> ScriptedCameras::video_nodes() {
  const std::lock_guard lock(mutex_);
  ++listings_;
  std::vector<std::string> nodes;
  for (const auto& [node, state] : cameras_) {
    if (state.plugged) nodes.push_back(node);
  }
  std::reverse(nodes.begin(), nodes.end());  // the kernel's order is no order
  return nodes;
}

int ScriptedCameras::listings() {
  const std::lock_guard lock(mutex_);
  return listings_;
}

std::vector<std::pair<std::string, std::string>> ScriptedCameras::stable_links() {
  const std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> links;
  for (const auto& [node, state] : cameras_) {
    if (state.plugged && !state.script.stable_link.empty()) {
      links.emplace_back(state.script.stable_link, node);
    }
  }
  return links;
}

}  // namespace plax::test
