// The settings of one call that its media threads read. They are written on the call's thread
// unless VoipClient says otherwise, and each stands for itself: no reader needs two in step.
#pragma once

#include <plax/chat.h>
#include <plax/engine_types.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/time_util.h"
#include "media/codec/video/resolution_class.h"

namespace plax {

inline constexpr VideoSimulcastRes kAllLayers[] = {
    VideoSimulcastRes::kHigh, VideoSimulcastRes::kMid, VideoSimulcastRes::kLow};

inline constexpr int layer_index(VideoSimulcastRes layer) {
  return static_cast<int>(layer);
}

// The layers of a PLAXChatSimulcastMode, largest first; none for an unknown mode.
std::vector<VideoSimulcastRes> GetSimulcastResList(int simulcast_mode);

// The quality step (a PLAXChatVideoQuality with 5 and 6 in order of size) that a class stands for.
int ResolutionClassToQualityStep(int resolution_class);

struct AudioSettings {
  std::atomic<int> scene = 1;
  std::atomic<int> sample_rate_index = 8;  // See audio_code_tables.h.
  std::atomic<int> frame_size_code = 3;
  std::atomic<bool> muted = false;
  std::atomic<bool> custom = false;

  // 48 kHz in short packets, if the codec can.
  bool is_hd() const { return scene == 0 || scene == 2 || scene == 3; }
};

// The size of the sent video: a resolution class within the service's and the peer's limits.
// Thread-safe.
class VideoQualitySetting {
 public:
  // `quality` is a PLAXChatVideoQuality. One above the service's limit is lowered to that; one that
  // the peer or the simulcast mode cannot take is refused.
  bool Set(int quality, int simulcast_mode);
  // The highest quality step that the service allows.
  void set_limit(int step);
  int limit() const;
  // The largest class that the peer takes. True when that lowered ours.
  bool LimitToPeer(int resolution_class);

  int resolution_class() const;
  int applied_step() const;
  // Of the full layer, and the others scaled to 360 and 180 lines with the aspect kept.
  PictureSize GetSimulcastLayerSize(VideoSimulcastRes layer) const;

 private:
  mutable std::mutex mutex_;
  int resolution_class_ = 5;
  int peer_resolution_class_ = 11;
  int applied_step_ = 0;
  int max_step_ = 7;
};

struct VideoSettings {
  // Between two sent frames. A live push takes no more than 15 frames a second while anyone is
  // there to see them.
  int GetFrameInterval() const;
  // `fps` above 0.
  void SetFrameRate(int fps) { frame_interval_ms = 1000 / fps; }

  VideoQualitySetting quality;
  std::atomic<int> simulcast_mode = PLAX_SIMULCAST_OFF;
  std::atomic<int> frame_rate = 15;  // As the application set it.
  std::atomic<int> frame_interval_ms = 65;
  std::atomic<bool> live_frame_rate = false;
  std::atomic<bool> has_members = false;
  std::atomic<int> encode_mode = PLAX_ENCODE_SHARP;  // PLAX_ENCODE_SCREEN: the encoder skips none.
  std::atomic<int> max_bitrate_bps = 0;              // 0 for no limit.
  std::atomic<bool> prefer_x264 = true;
  std::atomic<bool> long_frame_head = true;  // Peers before version 12 know only the short one.
  std::atomic<bool> custom = false;
  std::atomic<int> crop_width = 0;  // The aspect that sent pictures are cut to; 0:0 for none.
  std::atomic<int> crop_height = 0;

  std::atomic<bool> auto_rotate = true;
  std::atomic<int> freeze_threshold_ms = 0;  // 0: freezes are not counted.
};

struct CallSettings {
  explicit CallSettings(bool meeting_mode) : meeting(meeting_mode) {}

  // Only a meeting has viewers.
  bool IsAudience() const { return meeting && audience; }

  const bool meeting;
  // Media time stamps count from here.
  const int64_t start_time_ms = time_ms_ftime();
  std::atomic<bool> audience = false;
  AudioSettings audio;
  VideoSettings video;
};

}  // namespace plax
