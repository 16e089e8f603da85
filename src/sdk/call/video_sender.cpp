/*
 * Turns pushed pictures into outgoing H.264 frames for one simulcast layer. OnVideoFrame() puts a
 * picture in a short cache and posts a task to the layer's encode thread, where EncodeNext() picks
 * one. A raw picture goes through EncodeRaw(), which paces, drops, converts, crops, scales and
 * encodes it; an already encoded one only loses what precedes its first useful unit. The result
 * goes to the recorder's tap and, if the layer is subscribed, with a head to the transport.
 * `mutex_` spans a whole encode, while the bitrate, scale and drop settings are changed without it
 * and apply to later pictures.
 */
#include "sdk/call/video_sender.h"

#include <libyuv.h>

#include <cmath>

#include "base/sdk_log.h"
#include "base/thread/post_task.h"
#include "base/thread/thread_id.h"
#include "base/time_util.h"
#include "engine/protocol/video_frame_head.h"
#include "media/codec/video/annex_b.h"
#include "media/codec/video/video_encoder_factory.h"
#include "media/picture/frame_conversion.h"

namespace plax {
namespace {

constexpr size_t kCacheSize = 2;

int even(int value) {
  // Clears the lowest bit, so 641 becomes 640. I420 has one chroma sample for two pixels each way,
  // so even sizes and offsets keep the planes aligned.
  return value & ~1;
}

// From the first unit that is not an access unit delimiter, with a 4-byte start code; empty when
// there is none.
Bytes strip_to_first_unit(ByteView data, bool& key) {
  size_t offset = 0;
  while (offset < data.size()) {
    const auto start = FindNalStartCode(data.subspan(offset));
    if (!start) return {};
    // The index of the unit's first byte, just past the start code. For 00 00 01 09 F0 00 00 00 01
    // 67 the first round gives 3, a delimiter, and the search goes on from there to the unit that
    // starts with 67.
    const size_t unit = offset + start->offset + start->length;
    if (unit >= data.size()) return {};
    const H264NalType type = h264_nal_type(data[unit]);
    if (type != H264NalType::kAccessUnitDelimiter) {
      // Anything but a plain slice counts as the start of a key frame, parameter sets included,
      // since those lead one in.
      key = type != H264NalType::kSlice;
      // Start codes of 3 and 4 bytes both end in 01, the byte at `unit - 1`. Three zeros before it
      // give the 4-byte form in either case.
      Bytes payload{0, 0, 0};
      payload.insert(payload.end(), data.begin() + static_cast<ptrdiff_t>(unit - 1), data.end());
      return payload;
    }
    offset = unit;
  }
  return {};
}

}  // namespace

CropRect GetCropRect(int width, int height, int ratio_w, int ratio_h) {
  CropRect rect{0, 0, width, height};
  // Without a ratio the whole picture is kept.
  if (ratio_w <= 0 || ratio_h <= 0) return rect;
  // The larger number goes with the longer side of the picture.
  const int big = std::max(ratio_w, ratio_h);
  const int small = std::min(ratio_w, ratio_h);
  const int rw = width >= height ? big : small;
  const int rh = width >= height ? small : big;
  // The height that the full width would need. 1280x720 at 4:3 needs 960, too much, so the width
  // is cut to 960 and x becomes 160. 720x1280 swaps the ratio to 3:4 and also needs 960, so there
  // the height is cut and y becomes 160.
  const int64_t needed_height = int64_t{rh} * width / rw;
  int crop_width = width;
  int crop_height = height;
  if (needed_height > height) {
    crop_width = static_cast<int>(int64_t{rw} * height / rh);
  } else if (needed_height < height) {
    crop_height = static_cast<int>(needed_height);
  }
  // A picture that already has the ratio is returned as it is, odd sides included.
  if (crop_width == width && crop_height == height) return rect;
  rect.width = even(crop_width);
  rect.height = even(crop_height);
  rect.x = even((width - rect.width) / 2);
  rect.y = even((height - rect.height) / 2);
  return rect;
}

PictureSize FitToPixelBudget(int width, int height, int64_t budget_pixels) {
  const int64_t pixels = int64_t{width} * height;
  // No budget gives an empty size, on which EncodeRaw() stops before it opens an encoder.
  if (budget_pixels <= 0) return {0, 0};
  if (budget_pixels >= pixels) return {even(width), even(height)};
  // Both sides shrink by the root of the pixel ratio, which keeps the shape. 1280x720 with a
  // budget of 230,400 has a ratio of 2; adding 1 and clearing the low bit turns 641x361 into
  // 640x360.
  const double ratio = std::sqrt(static_cast<double>(pixels) / static_cast<double>(budget_pixels));
  return {even(static_cast<int>(width / ratio + 1.0)),
          even(static_cast<int>(height / ratio + 1.0))};
}

VoipVideoSender::VoipVideoSender(VideoSimulcastRes layer, Context context)
    : layer_(layer),
      context_(context),
      thread_(thread_id::kVideoEncodeFirst + layer_index(layer)) {}

VoipVideoSender::~VoipVideoSender() = default;

void VoipVideoSender::Stop() {
  // Waits for a running encode. Tasks still posted find an empty cache or the flag down and do
  // nothing.
  std::lock_guard lock(mutex_);
  running_ = false;
  frame_callback_ = nullptr;
  std::lock_guard cache(cache_mutex_);
  cache_.clear();
}

bool VoipVideoSender::OnVideoFrame(std::shared_ptr<const PicRegion> picture) {
  if (!running_ || !picture) return false;
  {
    std::lock_guard cache(cache_mutex_);
    cache_.push_back(std::move(picture));
    // The oldest picture gives way, so a slow encoder does not pile up memory or delay.
    if (cache_.size() > kCacheSize) cache_.pop_front();
  }
  ubrik::PostTask(thread_, [self = shared_from_this()] { self->EncodeNext(); });
  return true;
}

void VoipVideoSender::EncodeNext() {
  std::shared_ptr<const PicRegion> picture;
  bool cache_full = false;
  {
    std::lock_guard cache(cache_mutex_);
    // A push that displaced a picture has still posted its task, so there can be more tasks than
    // pictures.
    if (cache_.empty()) return;
    if (cache_.front()->format == PixelFormat::kOpaque) {
      // Encoded frames are not paced: each goes once, in order.
      picture = cache_.front();
    } else {
      // The newest picture; it stays for the next task, which paces it once more.
      picture = cache_.back();
    }
    // The front goes even when the back was taken. With A and B waiting, this task takes B and
    // drops A, and the next one finds B again.
    cache_.pop_front();
    cache_full = cache_.size() >= kCacheSize;
  }
  // The first test avoids waiting for the lock after Stop(); the second catches a Stop() that ran
  // during the wait.
  if (!running_) return;
  std::lock_guard lock(mutex_);
  if (!running_) return;
  const int64_t relative_ms = picture->time_ms - context_.settings.start_time_ms;

  EncodedFrame encoded;
  if (picture->format == PixelFormat::kOpaque) {
    encoded.payload = strip_to_first_unit(picture->data, encoded.key);
    encoded.size = {picture->width, picture->height};
  } else {
    encoded = EncodeRaw(*picture, relative_ms, cache_full);
  }
  // Covers pictures that were paced out or dropped as well as encoders that gave nothing.
  if (encoded.payload.empty()) return;

  if (frame_callback_) {
    PicRegion h264;
    h264.format = PixelFormat::kOpaque;
    h264.data = encoded.payload;
    h264.width = encoded.size.width;
    h264.height = encoded.size.height;
    h264.time_ms = relative_ms;
    frame_callback_(h264, MP4RecordType::kH264);
  }
  // Tested only after the tap, so a recording goes on while nobody subscribes to the layer.
  if (!subscribed_) return;
  // Counts only key frames that are sent. The delta frames after one carry the same number, which
  // ties them to their key frame.
  if (encoded.key) ++key_frame_counter_;

  VideoFrameHead head;
  head.timestamp_ms = static_cast<uint64_t>(relative_ms);
  head.width = static_cast<uint32_t>(encoded.size.width);
  head.height = static_cast<uint32_t>(encoded.size.height);
  head.gop_index = key_frame_counter_;
  head.frame_type = encoded.key ? VideoFrameType::kKey : VideoFrameType::kDelta;
  OutgoingVideoFrame frame;
  frame.layer = layer_;
  frame.size = encoded.size;
  frame.data = context_.settings.video.long_frame_head ? head.wrap(encoded.payload)
                                                       : head.wrap_short(encoded.payload);
  frame.key = encoded.key;
  frame.processing_ms = encoded.processing_ms;
  frame.capture_interval_ms = encoded.capture_interval_ms;
  context_.transport.SendVideoFrame(std::move(frame));
}

bool VoipVideoSender::PassesPacing(int64_t capture_ms) {
  const int interval = context_.settings.video.GetFrameInterval();
  // Judged by capture time, not by when the task runs, so a late task does not upset the rate.
  const CapturePacing::Admission admission = pacing_.admit(capture_ms, interval);
  if (admission.reset) {
    log_detail("video sender timestamp reset!! sample dt:{0}", admission.since_slot_ms);
  }
  if (!admission.admitted) return false;
  // Only admitted pictures count, so the divisor in EncodeRaw() thins the paced rate, not the
  // camera's.
  ++paced_frames_;
  return true;
}

VoipVideoSender::EncodedFrame VoipVideoSender::EncodeRaw(const PicRegion& picture,
                                                         int64_t relative_ms, bool cache_full) {
  // With neither a subscriber nor a recorder, nothing is spent on the picture.
  if (!subscribed_ && !frame_callback_) return {};
  if (!PassesPacing(picture.time_ms)) return {};
  const int divisor = keep_divisor_;
  if (divisor != -1) {
    // A divisor of 3 lets the paced pictures 3, 6 and 9 through. While a divisor is set, the other
    // drop flags are not looked at.
    if (divisor <= 0 || paced_frames_ % divisor != 0) return {};
  } else if (drop_) {
    if (continuous_drop_) return {};
    // Without continuous dropping the request is for one picture and clears itself.
    drop_ = false;
    return {};
  }
  // Measured between pictures that passed pacing and dropping; the first one reports 0.
  const int64_t capture_interval_ms = last_capture_ms_ ? picture.time_ms - last_capture_ms_ : 0;
  last_capture_ms_ = picture.time_ms;

  const Bytes converted = picture.format == PixelFormat::kI420
                              ? Bytes{}
                              : ConvertPicRegionFormat(&picture, PixelFormat::kI420);
  // A view of either the pushed picture or `converted`. `converted` and `cut` are locals of the
  // whole method because the views are read until the encode is done.
  const ByteView i420 =
      picture.format == PixelFormat::kI420 ? ByteView(picture.data) : ByteView(converted);
  int width = picture.width;
  int height = picture.height;
  // Also ends the picture when a conversion gave fewer bytes than its size needs; the plane reads
  // below rely on this.
  if (width <= 1 || height <= 1 || i420.size() < size_t(width) * height * 3 / 2) return {};

  const CropRect crop = GetCropRect(width, height, context_.settings.video.crop_width,
                                    context_.settings.video.crop_height);
  // The picture as it is encoded before any scaling: the pushed one itself when nothing is cut off.
  ByteView cropped = i420.first(size_t(width) * height * 3 / 2);
  Bytes cut;
  if (crop.x != 0 || crop.y != 0 || crop.width != width || crop.height != height) {
    cut.resize(size_t(crop.width) * crop.height * 3 / 2);
    const I420Planes<const uint8_t> in(i420.data(), width, height);
    I420Planes<uint8_t> out(cut.data(), crop.width, crop.height);
    // The offsets are even, so half of each lands on the matching chroma sample: x of 160 skips
    // 160 luma bytes and 80 in each chroma row.
    libyuv::I420Copy(in.y + ptrdiff_t{crop.y} * in.y_stride + crop.x, in.y_stride,
                     in.u + ptrdiff_t{crop.y / 2} * in.uv_stride + crop.x / 2, in.uv_stride,
                     in.v + ptrdiff_t{crop.y / 2} * in.uv_stride + crop.x / 2, in.uv_stride, out.y,
                     out.y_stride, out.u, out.uv_stride, out.v, out.uv_stride, crop.width,
                     crop.height);
    cropped = cut;
  }
  width = crop.width;
  height = crop.height;
  const int64_t started_ms = time_ms_ftime();

  // Only the product counts, so limits of 640x360 and 360x640 allow the same 230,400 pixels in
  // either orientation.
  const int64_t budget = int64_t{limit_width_} * limit_height_;
  PictureSize target = FitToPixelBudget(width, height, budget);
  // The bitrate and the scale of one decision: a new size resets both, but only for the pictures
  // after this one. Otherwise the first picture of a thin start would go out at the full size
  // with the engine's low bitrate, in an encoder opened for that picture alone.
  const int bitrate = bitrate_bps_;
  const float scale = scale_;
  // Compared before scaling, so a new scale from SetQosParam() alone is not taken for a new size
  // and does not reset the bitrate.
  if (target.width != encode_width_ || target.height != encode_height_) {
    // The engine takes this rate as the layer's ceiling. The application's rate, not the one the
    // engine chose for a thin start, or a call that paces before its first picture stays there.
    ResetBitrate(target, static_cast<float>(context_.settings.video.frame_rate.load()));
  }
  // Scales outside this range leave the size alone. At 0.5, 640x360 is encoded as 320x180.
  if (scale > 0.1f && scale < 0.99f) {
    target = {even(static_cast<int>(target.width * scale)),
              even(static_cast<int>(target.height * scale))};
  }

  if (frame_callback_) {
    // The recorder gets the cropped picture at its full size, even when there is no size to encode
    // at.
    PicRegion raw;
    raw.format = PixelFormat::kI420;
    raw.data.assign(cropped.begin(), cropped.end());
    raw.width = width;
    raw.height = height;
    raw.time_ms = relative_ms;
    frame_callback_(raw, MP4RecordType::kRawPictures);
  }

  if (target.width <= 0 || target.height <= 0) return {};
  VideoEncodeParam param;
  param.width = target.width;
  param.height = target.height;
  param.fps_numerator = 1000;
  // The rate is a fraction over the interval: 40 gives 1000/40, or 25 frames a second.
  param.fps_denominator = context_.settings.video.GetFrameInterval();
  param.bitrate_bps = bitrate;
  param.frame_skip = context_.settings.video.encode_mode != PLAX_ENCODE_SCREEN;
  if (!CreateVideoEncoder(encoder_, param, context_.settings.video.prefer_x264)) return {};
  // Set for each picture, so an encoder just opened has it too.
  encoder_->SetFixedKeyInterval(fixed_key_interval_);

  ByteView scaled = cropped;
  if (target.width != width || target.height != height) {
    buffer_.resize(size_t(target.width) * target.height * 3 / 2);
    const I420Planes<const uint8_t> in(cropped.data(), width, height);
    I420Planes<uint8_t> out(buffer_.data(), target.width, target.height);
    // Only an odd last row or column is left out, as from 641x361 to 640x360. A plain copy does
    // that without the blur and cost of a filter.
    if (target.width == even(width) && target.height == even(height)) {
      libyuv::I420Copy(in.y, in.y_stride, in.u, in.uv_stride, in.v, in.uv_stride, out.y,
                       out.y_stride, out.u, out.uv_stride, out.v, out.uv_stride, target.width,
                       target.height);
    } else {
      libyuv::I420Scale(in.y, in.y_stride, in.u, in.uv_stride, in.v, in.uv_stride, width, height,
                        out.y, out.y_stride, out.u, out.uv_stride, out.v, out.uv_stride,
                        target.width, target.height,
                        cache_full ? libyuv::kFilterBilinear : libyuv::kFilterBox);
    }
    scaled = buffer_;
  }
  EncodedVideoFrame encoded = encoder_->Encode(scaled, relative_ms);
  if (encoded.data.empty()) {
    // Only a deliberate skip is reported to the engine; other empty results just end the picture.
    if (encoded.type == EncodedVideoFrame::Type::kSkipped) {
      context_.transport.OnVideoEncodeSkipped(layer_);
    }
    return {};
  }
  // The size is the scaled one, which goes into the head. The time covers scaling, the raw tap and
  // the encode, but not conversion and cropping, which came before the clock was read.
  return {.payload = std::move(encoded.data),
          .key = encoded.type == EncodedVideoFrame::Type::kKey,
          .size = target,
          .processing_ms = time_ms_ftime() - started_ms,
          .capture_interval_ms = capture_interval_ms};
}

std::function<void()> VoipVideoSender::SetFrameCallback(Mp4FrameCallback callback) {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return {};
    frame_callback_ = std::move(callback);
  }
  return [weak = weak_from_this()] {
    if (const auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      self->frame_callback_ = nullptr;
    }
  };
}

void VoipVideoSender::ForceKeyFrame() {
  std::lock_guard lock(mutex_);
  // Before the first picture there is no encoder, and the request has nothing to act on.
  if (encoder_) encoder_->ForceKeyFrame();
}

void VoipVideoSender::SetFixedKeyInterval(bool fixed) {
  std::lock_guard lock(mutex_);
  // Kept as well as passed on, so that EncodeRaw() can give it to an encoder opened later.
  fixed_key_interval_ = fixed;
  if (encoder_) encoder_->SetFixedKeyInterval(fixed);
}

void VoipVideoSender::SetDropFrame(bool drop, int mode) {
  const bool was = long_drop();
  // Modes 0 and 1 set the one-off or continuous drop, and higher ones the divisor: mode 3 with
  // `drop` keeps every third picture, and without it ends the thinning. The two settings do not
  // clear each other.
  if (mode == 0 || mode == 1) {
    drop_ = drop;
    continuous_drop_ = mode != 0;
  } else if (mode >= 2) {
    keep_divisor_ = drop ? mode : -1;
  }
  if (long_drop() != was) log_info("[Video][IO] is long drop frame={0}", long_drop());
}

bool VoipVideoSender::SetQosParam(uint32_t kbps, int fps, float scale, int max_fps) {
  // The bitrate is taken even when the rate or scale is refused; the result speaks only for those
  // two.
  bitrate_bps_ = static_cast<int>(kbps * 1000);
  const bool taken = fps > 0 && scale > 0.0f && fps <= max_fps;
  if (taken) {
    frame_rate_ = fps;
    scale_ = scale;
  }
  std::lock_guard lock(qos_log_mutex_);
  const int bitrate = bitrate_bps_;
  // Small moves are not logged: after 500,000 was logged, anything from 400,000 to 600,000 stays
  // quiet while rate and scale hold.
  const bool steady = fps == logged_fps_ && scale == logged_scale_ &&
                      bitrate <= logged_bitrate_bps_ * 1.2 && bitrate >= logged_bitrate_bps_ * 0.8;
  if (!steady) {
    logged_fps_ = fps;
    logged_scale_ = scale;
    logged_bitrate_bps_ = bitrate;
    LogLine(kLogSlotCallEx, SdkLogLevel::kInfo)
        .Printf("%s %d, qos fps=%d, qos res=%f,bitrate=%u", "video bitrate change", bitrate, fps,
                scale, kbps);
  }
  return taken;
}

void VoipVideoSender::ResetBitrate(PictureSize size, float fps) {
  // Noted before the engine is asked, so an answer of 0 keeps the old rate and the same size does
  // not ask again with each picture.
  encode_width_ = size.width;
  encode_height_ = size.height;
  const int kbps = context_.transport.GetLayerBitrate(layer_, size, static_cast<int>(fps));
  if (kbps == 0) return;
  const int old_bitrate = bitrate_bps_;
  frame_rate_ = static_cast<int>(fps);
  scale_ = 1.0f;
  bitrate_bps_ = kbps * 1000;
  log_info("{0}: {1},(get {2}, custom {3})", "reset video bitrate", old_bitrate, kbps * 1000,
           context_.settings.video.max_bitrate_bps.load());
}

bool VoipVideoSender::set_published(bool published) {
  if (published_.exchange(published) == published) return false;
  // New viewers can only start decoding at a key frame, so one is asked for at each change, and
  // only then.
  ForceKeyFrame();
  return true;
}

bool VoipVideoSender::set_subscribed(bool subscribed) {
  if (subscribed_.exchange(subscribed) == subscribed) return false;
  ForceKeyFrame();
  return true;
}

void VoipVideoSender::set_size_limit(PictureSize size) {
  limit_width_ = size.width;
  limit_height_ = size.height;
}

PictureSize VoipVideoSender::encode_size() const {
  return {encode_width_, encode_height_};
}

}  // namespace plax
