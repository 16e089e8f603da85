// Turns the pictures of the camera or the application into the H.264 frames of one simulcast
// layer. On its own encode thread it paces them to the call's frame rate, drops frames on request,
// cuts them to the call's aspect, scales them to the layer's size, encodes them, puts the frame
// head in front and hands them to the call. Frames that are H.264 already are passed on as they
// are. A recorder may tap the pictures and the frames.
//
// Held by a shared pointer, which every encode task holds too. Thread-safe. Once Stop() has
// returned, no task touches the call any more.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/bytes.h"
#include "media/codec/video/resolution_class.h"
#include "media/codec/video/video_encoder.h"
#include "media/record/mp4_maker.h"
#include "sdk/call/call_settings.h"
#include "sdk/call/call_transport.h"
#include "sdk/call/capture_pacing.h"

namespace plax {

// The part of a `width` x `height` picture that has the aspect `ratio_w`:`ratio_h`, centred, with
// even sizes and offsets; the ratio turns with the picture. The whole picture for a ratio of 0.
struct CropRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
CropRect GetCropRect(int width, int height, int ratio_w, int ratio_h);

// The even size that fits within `budget_pixels`, the aspect kept; the size itself when it fits.
PictureSize FitToPixelBudget(int width, int height, int64_t budget_pixels);

class VoipVideoSender : public std::enable_shared_from_this<VoipVideoSender> {
 public:
  struct Context {
    CallTransport& transport;
    const CallSettings& settings;
  };

  static constexpr int kInitialBitrateBps = 300'000;

  VoipVideoSender(VideoSimulcastRes layer, Context context);
  ~VoipVideoSender();

  VideoSimulcastRes layer() const { return layer_; }

  // Any thread. Keeps at most two pictures waiting.
  bool OnVideoFrame(std::shared_ptr<const PicRegion> picture);
  // Waits for an encode that runs; later tasks do nothing.
  void Stop();

  std::function<void()> SetFrameCallback(Mp4FrameCallback callback);
  void ForceKeyFrame();
  // Off for peers that cannot ask for key frames.
  void SetFixedKeyInterval(bool fixed);

  // `mode` 0: drop the next frame; 1: all frames; 2 or more: all but one in `mode`.
  void SetDropFrame(bool drop, int mode);
  bool long_drop() const { return drop_ && continuous_drop_; }

  // The engine's rates for the layer. The frame rate and scale are taken only when they are
  // positive and the rate does not exceed `max_fps`; true then.
  bool SetQosParam(uint32_t kbps, int fps, float scale, int max_fps);
  // Asks the call for the bitrate of this size.
  void ResetBitrate(PictureSize size, float fps);

  // Whether the layer is published, and whether anybody takes it. A change asks for a key frame.
  bool set_published(bool published);
  bool published() const { return published_; }
  bool set_subscribed(bool subscribed);
  bool subscribed() const { return subscribed_; }
  // The largest picture of the layer; nothing is sent while it is 0 by 0.
  void set_size_limit(PictureSize size);
  void set_frame_rate(int fps) { frame_rate_ = fps; }
  int frame_rate() const { return frame_rate_; }
  void set_scale(float scale) { scale_ = scale; }
  int bitrate_bps() const { return bitrate_bps_; }
  PictureSize encode_size() const;

 private:
  // A frame of the layer, and what the call is told of it.
  struct EncodedFrame {
    Bytes payload;  // H.264; empty when the frame is dropped.
    bool key = false;
    PictureSize size;
    int64_t processing_ms = 0;
    int64_t capture_interval_ms = 0;
  };

  void EncodeNext();
  // Under the lock.
  EncodedFrame EncodeRaw(const PicRegion& picture, int64_t relative_ms, bool cache_full);
  bool PassesPacing(int64_t capture_ms);

  const VideoSimulcastRes layer_;
  const Context context_;
  const int thread_;

  std::atomic<bool> running_ = true;
  std::atomic<bool> published_ = false;
  std::atomic<bool> subscribed_ = false;
  std::atomic<bool> drop_ = false;
  std::atomic<bool> continuous_drop_ = false;
  std::atomic<int> keep_divisor_ = -1;
  std::atomic<int> frame_rate_ = 15;
  std::atomic<float> scale_ = 1.0f;
  std::atomic<int> bitrate_bps_ = kInitialBitrateBps;
  std::atomic<int> limit_width_ = 0;
  std::atomic<int> limit_height_ = 0;
  std::atomic<int> encode_width_ = 0;
  std::atomic<int> encode_height_ = 0;

  // Held for a whole encode.
  std::mutex mutex_;
  Mp4FrameCallback frame_callback_;
  std::unique_ptr<PlaxVideoEncoderBase> encoder_;
  bool fixed_key_interval_ = true;
  Bytes buffer_;  // The scaled picture; kept for its room.
  uint8_t key_frame_counter_ = 0;
  CapturePacing pacing_;
  int paced_frames_ = 0;
  int64_t last_capture_ms_ = 0;

  std::mutex qos_log_mutex_;
  int logged_fps_ = 0;
  float logged_scale_ = 0;
  int logged_bitrate_bps_ = 0;

  std::mutex cache_mutex_;
  std::deque<std::shared_ptr<const PicRegion>> cache_;
};

}  // namespace plax
