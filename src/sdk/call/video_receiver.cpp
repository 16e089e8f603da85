/*
 * Takes one member's video from complete frames to the application in two stages. OnVideoData()
 * reads the head, copies the payload into a queue ordered by frame id and makes sure that a task
 * is posted; the task decodes the front frame and posts a successor while others wait. Deliver()
 * hands on the picture, by moving its buffer out when no turn is needed, and released buffers come
 * back through a small pool. The receive lock spans input and the whole decode, callbacks
 * included. The queue, the statistics and the pool have short locks of their own, taken after the
 * receive lock where both are needed.
 */
#include "sdk/call/video_receiver.h"

#include <libyuv.h>

#include <algorithm>

#include "base/sdk_log.h"
#include "base/thread/post_task.h"
#include "base/time_util.h"
#include "engine/protocol/video_frame_head.h"
#include "media/codec/video/h264_decoder.h"

namespace plax {
namespace {

constexpr size_t kQueueLimit = 10;
constexpr size_t kInitialPictureBytes = 1'638'400;
constexpr int64_t kIdleMs = 60'000;
constexpr size_t kSparePictures = 2;

// A view of `width` x `height` bytes of 4 per pixel, the most that a frame of that size may need.
uint64_t picture_budget(int width, int height) {
  return uint64_t(width) * uint64_t(height) * 4;
}

libyuv::RotationMode rotation_mode(int quarter_turns) {
  // Only the low two bits count, so 5 turns like 1.
  switch (quarter_turns & 3) {
    case 1:
      return libyuv::kRotate90;
    case 2:
      return libyuv::kRotate180;
    case 3:
      return libyuv::kRotate270;
    default:
      return libyuv::kRotate0;
  }
}

// `picture` is packed I420 of `width` x `height`; the result of the turned size.
Bytes rotate_i420(const uint8_t* picture, int width, int height, int quarter_turns) {
  // A turn swaps the sides but keeps the byte count: 640x360 and 360x640 both take 345,600 bytes.
  const size_t size = size_t(width) * height * 3 / 2;
  Bytes out(size);
  const I420Planes<const uint8_t> in(picture, width, height);
  const bool sideways = (quarter_turns & 1) != 0;
  const int out_width = sideways ? height : width;
  I420Planes<uint8_t> to(out.data(), out_width, sideways ? width : height);
  libyuv::I420Rotate(in.y, in.y_stride, in.u, in.uv_stride, in.v, in.uv_stride, to.y, to.y_stride,
                     to.u, to.uv_stride, to.v, to.uv_stride, width, height,
                     rotation_mode(quarter_turns));
  return out;
}

}  // namespace

VoipVideoReceiver::VoipVideoReceiver(uint64_t uid, Context context)
    : uid_(uid), context_(context), stats_(uid) {
  // Reserved, not sized: a 1280x720 picture of 1,382,400 bytes then fits without a new allocation.
  picture_.reserve(kInitialPictureBytes);
}

// Defined here because the header only declares the decoder's class, and the unique pointer needs
// the full type to delete it.
VoipVideoReceiver::~VoipVideoReceiver() = default;

void VoipVideoReceiver::Stop() {
  // The frame event and the tap run under this lock, which is not recursive. Neither may call
  // Stop(), set_account() or SetFrameCallback() from inside, or its thread would wait for itself.
  std::lock_guard lock(receive_mutex_);
  running_ = false;
  frame_callback_ = nullptr;
}

void VoipVideoReceiver::OnVideoData(ByteView frame, uint32_t frame_id, bool decode_only) {
  // Tested before the lock to spare a stopped receiver the wait for a running decode, and again
  // after it because Stop() may have come in between.
  if (!running_) return;
  std::lock_guard lock(receive_mutex_);
  if (!running_) return;
  {
    // Counted before the head is read, so frames with an unreadable head are in the received total
    // too.
    std::lock_guard stats(stats_mutex_);
    stats_.CountReceived();
  }
  const auto head = context_.settings.video.long_frame_head ? VideoFrameHead::parse(frame)
                                                            : VideoFrameHead::parse_short(frame);
  if (!head) {
    LogLine(kLogSlotCallEx, SdkLogLevel::kInfo)
        .Printf("%s: %zu, cur_id: %u, rec_id: %u, uid %llu",
                "[Video][IO]video recv data size error", frame.size(), last_frame_id_.load(),
                frame_id, static_cast<unsigned long long>(uid_));
    return;
  }
  Frame entry;
  // The head's 32-bit size is cut to one above the limit before it becomes an int. 4,294,967,295
  // turns into 8193, not a negative number, and DecodeFrame() still sees it as too large.
  entry.width = static_cast<int>(std::min<uint32_t>(head->width, kMaxVideoFrameSide + 1));
  entry.height = static_cast<int>(std::min<uint32_t>(head->height, kMaxVideoFrameSide + 1));
  entry.rotation = head->rotation & 3;
  entry.key = head->is_key();
  entry.decode_only = decode_only;
  entry.id = frame_id;
  // The queue keeps a copy, since `frame` is only a view of the caller's bytes.
  entry.payload.assign(frame.begin() + head->payload_offset, frame.end());
  if (entry.key) last_key_counter_ = head->gop_index;

  bool post = false;
  {
    std::lock_guard queue(queue_mutex_);
    // Tested before this frame goes in, so up to 11 frames can wait. The arrival that finds 11
    // drops them all; as delta frames build on dropped ones, it and its successors are refused
    // until a key frame comes.
    if (queue_.size() > kQueueLimit) {
      log_info("[Video][IO]decode video pkt limit,size={0},uid = {1}", queue_.size(), uid_);
      queue_.clear();
      waiting_for_key_ = true;
    }
    if (waiting_for_key_ && !entry.key) return;
    waiting_for_key_ = false;
    // A frame whose id is still queued replaces the earlier one.
    queue_[frame_id] = std::move(entry);
    // At most one task is out at a time: only the frame that raises the flag posts one, and that
    // task then works through whatever else is queued.
    post = !task_pending_.exchange(true);
  }
  if (post &&
      !ubrik::PostTask(decode_thread_, [self = shared_from_this()] { self->RunDecodeTask(); })) {
    // With the flag left up, no later frame would post a task. This frame stays queued and is
    // taken by the next task that gets through.
    task_pending_ = false;
  }
}

void VoipVideoReceiver::RunDecodeTask() {
  std::lock_guard lock(receive_mutex_);
  if (!running_) return;
  Frame frame;
  bool have = false;
  {
    std::lock_guard queue(queue_mutex_);
    if (!queue_.empty()) {
      // The map's first entry has the lowest id, so frames that arrived out of order while waiting
      // are decoded in order.
      frame = std::move(queue_.begin()->second);
      queue_.erase(queue_.begin());
      have = true;
    }
  }
  if (have) DecodeFrame(frame);
  bool again = false;
  {
    std::lock_guard queue(queue_mutex_);
    again = !queue_.empty();
    // The flag goes down only when the queue is found empty under its lock, so the next frame to
    // arrive posts a task of its own.
    if (!again) task_pending_ = false;
  }
  if (again &&
      !ubrik::PostTask(decode_thread_, [self = shared_from_this()] { self->RunDecodeTask(); })) {
    task_pending_ = false;
  }
}

void VoipVideoReceiver::DecodeFrame(Frame& frame) {
  const uint32_t last_id = last_frame_id_;
  // A gap in the ids is only logged; the frame is decoded all the same.
  if (!frame.key && frame.id != last_id + 1) {
    LogLine(kLogSlotCallEx, SdkLogLevel::kDetail)
        .Printf("video rec %llu, frame packet id cur %u -> %u",
                static_cast<unsigned long long>(uid_), last_id, frame.id);
  }
  last_frame_id_ = frame.id;
  const int64_t now = time_ms_ftime();
  const bool too_large = frame.width <= 0 || frame.height <= 0 ||
                         frame.width > kMaxVideoFrameSide || frame.height > kMaxVideoFrameSide;
  const bool opaque =
      context_.events.wants_undecoded_video && context_.events.wants_undecoded_video();

  bool decoded = false;
  int width = frame.width;
  int height = frame.height;
  int rotation = 0;
  if (too_large) {
    // A head from a peer that names a picture we will not make room for.
  } else if (opaque) {
    // Nothing is decoded here, so a payload passes by its length alone: at 640x360 it must be
    // below 921,600 bytes.
    decoded = frame.payload.size() < picture_budget(width, height);
    rotation = frame.rotation;
  } else {
    rotation = context_.settings.video.auto_rotate ? frame.rotation : 0;
    if (!decoder_) decoder_ = std::make_unique<FFMpegH264Decoder>();
    // A decoder that failed to start is released and tried again with each further frame.
    if (!decoder_->initialised()) {
      decoder_->Release();
      if (!decoder_->Init()) log_error("[Video][IO]decoder init fail, uid {0}", uid_);
    }
    if (decoder_->initialised()) {
      // The decoder keeps state from frame to frame, so a frame goes to it once: the room is made
      // before, for the head's size or the stream's own, whichever is larger.
      const size_t head_bytes = GetVideoFrameSize(width, height, PixelFormat::kI420);
      picture_.resize(std::max({picture_.size(), head_bytes, stream_picture_bytes_}));
      decoded = decoder_->Decode(frame.payload, picture_, width, height) > 0;
      // Decode() may have replaced the head's size with the stream's own. It is remembered for the
      // next frame's room, unless it is out of range.
      if (width > 0 && height > 0 && width <= kMaxVideoFrameSide && height <= kMaxVideoFrameSide)
        stream_picture_bytes_ = GetVideoFrameSize(width, height, PixelFormat::kI420);
    }
    last_decode_ms_ = now;
    // Work in hundredths of a 640x480 picture, plus one: 640x480 gives 101 and 1280x720 gives 301.
    load_weight_ = static_cast<int>(int64_t{width} * height * 100 / 307200 + 1);
  }

  if (decoded) {
    const bool sideways = (rotation & 1) != 0 && !opaque;
    const int shown_width = sideways ? height : width;
    const int shown_height = sideways ? width : height;
    {
      std::lock_guard stats(stats_mutex_);
      if (stats_.CountDecoded(shown_width, shown_height)) {
        LogLine(kLogSlotCallEx, SdkLogLevel::kInfo)
            .Printf("%s uid%llu, %dX%d, rotate_type work%d(%d)", "[Video][IO]decode video",
                    static_cast<unsigned long long>(uid_), shown_width, shown_height,
                    context_.settings.video.auto_rotate ? 1 : 0, rotation);
      }
    }
    if (!frame.decode_only) Deliver(frame, width, height, rotation, opaque, now);
  }
  // The tap gets the H.264 even when the decode failed or the frame was for decoding only.
  if (frame_callback_) {
    PicRegion h264;
    h264.format = PixelFormat::kOpaque;
    h264.data = frame.payload;
    h264.width = width;
    h264.height = height;
    h264.time_ms = now;
    frame_callback_(h264, MP4RecordType::kH264);
  }
}

void VoipVideoReceiver::Deliver(const Frame& frame, int width, int height, int rotation,
                                bool opaque, int64_t now_ms) {
  const uint8_t* const picture = picture_.data();
  // Worked out from the dimensions, since `picture_` may be longer than the picture in it.
  const size_t picture_size = size_t(width) * height * 3 / 2;
  // Undecoded frames have no raw picture for a recorder of pictures.
  if (frame_callback_ && !opaque) {
    // The recorder's copy is the picture before any turn, and it must be made before `picture_` is
    // moved out below.
    PicRegion raw;
    raw.format = PixelFormat::kI420;
    raw.data.assign(picture, picture + picture_size);
    raw.width = width;
    raw.height = height;
    raw.time_ms = now_ms;
    frame_callback_(raw, MP4RecordType::kRawPictures);
  }
  // The deleter runs on whichever thread lets go last, perhaps after this receiver is gone, so it
  // holds the pool by a shared pointer of its own.
  std::shared_ptr<RecVideoInfo> info(new RecVideoInfo, [spares = spares_](RecVideoInfo* released) {
    const std::unique_ptr<RecVideoInfo> done(released);
    const std::lock_guard lock(spares->mutex);
    Bytes& data = done->picture.data;
    if (done->picture.format == PixelFormat::kI420 && !data.empty() &&
        spares->buffers.size() < kSparePictures) {
      spares->buffers.push_back(std::move(data));
    }
  });
  info->uid = uid_;
  info->account = account_;
  info->frame_id = frame.id;
  info->picture.time_ms = now_ms;
  if (opaque) {
    info->picture.format = PixelFormat::kOpaque;
    info->picture.data = frame.payload;
    info->picture.width = width;
    info->picture.height = height;
  } else {
    info->picture.format = PixelFormat::kI420;
    const bool sideways = (rotation & 1) != 0;
    info->picture.width = sideways ? height : width;
    info->picture.height = sideways ? width : height;
    // Turning writes to a new buffer, so `picture_` stays for the next decode.
    if (rotation != 0) {
      info->picture.data = rotate_i420(picture, width, height, rotation);
    } else {
      // The decoded picture itself; the next decode writes into a spare.
      info->picture.data = std::move(picture_);
      info->picture.data.resize(picture_size);
      picture_ = TakeSparePicture();
    }
  }
  // Called without the statistics lock, so GetRecvStatInfo() need not wait for the application.
  if (context_.events.on_video_frame) context_.events.on_video_frame(std::move(info));
  std::lock_guard stats(stats_mutex_);
  stats_.CountDelivery(now_ms, context_.settings.video.freeze_threshold_ms);
}

Bytes VoipVideoReceiver::TakeSparePicture() {
  const std::lock_guard lock(spares_->mutex);
  // An empty result is fine: DecodeFrame() sizes the buffer before each decode.
  if (spares_->buffers.empty()) return {};
  Bytes spare = std::move(spares_->buffers.back());
  spares_->buffers.pop_back();
  return spare;
}

bool VoipVideoReceiver::SetBlack(bool black) {
  // The exchange lets only the call that changes the flag go on to the transport.
  if (black_.exchange(black) == black) return false;
  log_info("{0} {1} black={2}", "[Video][IO]set video black", uid_, black);
  context_.transport.SetVideoReceiveEnabled(uid_, !black);
  return true;
}

void VoipVideoReceiver::SetSubscribed(bool subscribed, int layer) {
  // Stored before the early return, so a change of layer while subscribed is kept.
  subscribed_layer_ = layer;
  if (subscribed_.exchange(subscribed) == subscribed) return;
  if (!subscribed) subscribed_layer_ = -1;
  log_info("{0} {1} sub={2} video simulcast res:{3},cur_packet_id :{4}", "[Video][IO]set video sub",
           uid_, subscribed, subscribed_layer_.load(), last_frame_id_.load());
  last_frame_id_ = 0;
}

void VoipVideoReceiver::set_account(std::string account) {
  std::lock_guard lock(receive_mutex_);
  account_ = std::move(account);
}

std::function<void()> VoipVideoReceiver::SetFrameCallback(Mp4FrameCallback callback) {
  {
    std::lock_guard lock(receive_mutex_);
    if (!running_) return {};
    frame_callback_ = std::move(callback);
  }
  // Holds the receiver weakly, so a recorder may call this after the member is gone.
  return [weak = weak_from_this()] {
    if (const auto self = weak.lock()) {
      std::lock_guard lock(self->receive_mutex_);
      self->frame_callback_ = nullptr;
    }
  };
}

int VoipVideoReceiver::GetDecodeLoad() const {
  const int64_t last = last_decode_ms_;
  if (last == 0 || time_ms_ftime() - last > kIdleMs) return 1;
  return load_weight_;
}

bool VoipVideoReceiver::NeedsDecodeThreadReassign() const {
  const int64_t last = last_decode_ms_;
  // No move while a task is out, so the frames of one member are not spread over two threads.
  if (task_pending_ || last == 0) return false;
  return time_ms_ftime() - last > kIdleMs;
}

void VoipVideoReceiver::ReportRecvInfo(VideoReceiveTotals& totals) {
  const VideoJitterStatInfo jitter = context_.transport.GetVideoJitterStat(uid_);
  // Waits for a running decode, which would otherwise write its frame id and time over the values
  // reset here.
  std::lock_guard lock(receive_mutex_);
  std::lock_guard stats(stats_mutex_);
  stats_.TakeTotals(jitter, totals);
  last_key_counter_ = -1;
  last_frame_id_ = 0;
  decode_thread_ = 20;
  first_packet_logged_ = false;
  last_decode_ms_ = 0;
}

bool VoipVideoReceiver::GetRecvStatInfo(VideoRecvSample& sample, int64_t period_ms) {
  const VideoJitterStatInfo jitter = context_.transport.GetVideoJitterStat(uid_);
  std::lock_guard stats(stats_mutex_);
  // The sample is taken before the subscription is looked at, so a period without subscription is
  // still closed in the counters.
  return stats_.TakeSample(jitter, period_ms, time_ms_ftime(),
                           context_.settings.video.freeze_threshold_ms, sample) &&
         subscribed_;
}

}  // namespace plax
