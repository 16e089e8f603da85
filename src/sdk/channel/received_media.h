// Hands what a call receives to the application's data callbacks: the mix of the other members'
// audio, pulled every 20 ms, and each member's pictures, queued per member and converted to the
// format that the application asked for. Thread-safe.
#pragma once

#include <plax/device.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/weak_callback.h"
#include "media/dsp/pcm.h"
#include "media/dsp/resampler_pool.h"
#include "sdk/call/call_events.h"

namespace plax {

class CallControl;

class ReceivedMedia : public ubrik::SupportWeakCallback {
 public:
  // Beyond these, a member's oldest pictures are dropped.
  static constexpr size_t kMaxQueuedFrames = 4;

  ~ReceivedMedia() override { RevokeWeakCallbacks(); }

  // JSON "sample_rate" (0 or absent: the rate of the mix). A null callback ends the delivery.
  void SetAudioDataCb(const std::string& json, PLAXAudioDataCallback callback,
                      const void* user_data);
  // JSON "subtype", a PLAXVideoSubtype; absent gives RGB32.
  void SetVideoDataCb(const std::string& json, PLAXVideoDataCallback callback,
                      const void* user_data);
  // Whether the application takes the pictures as they were received.
  bool wants_undecoded_video() const;

  // On the voip client thread, every 20 ms of a call. Delivers on the event thread.
  void PullAudio(CallControl& call);

  // From the decode threads. Delivers on the video data thread, and only while frames are accepted.
  void OnVideoFrame(std::shared_ptr<const RecVideoInfo> frame);
  // Frames are accepted while a call is installed. Refusing drops those that wait.
  void AcceptVideoFrames(bool accept);
  // After the video data thread has stopped: forgets a drain that was posted and never ran.
  void Reset();

 private:
  struct AudioRegistration {
    PLAXAudioDataCallback callback = nullptr;
    const void* user_data = nullptr;
    int sample_rate = 0;
  };
  struct VideoRegistration {
    PLAXVideoDataCallback callback = nullptr;
    const void* user_data = nullptr;
    int subtype = 0;
  };

  AudioRegistration audio_registration() const;
  VideoRegistration video_registration() const;
  void DeliverAudio(const Pcm& pcm, int64_t time_ms, int rate_hz) const;
  void DrainVideoFrames();
  void DeliverVideoFrame(const RecVideoInfo& frame) const;
  // Under `frames_mutex_`.
  bool ScheduleDrain();

  mutable std::mutex registration_mutex_;  // Guards the two registrations.
  AudioRegistration audio_;
  VideoRegistration video_;

  ResamplerPool resampler_;  // Only the voip client thread resamples.

  std::mutex frames_mutex_;  // Guards the three below.
  std::map<uint64_t, std::deque<std::shared_ptr<const RecVideoInfo>>> pending_frames_;
  bool drain_scheduled_ = false;
  bool accepting_frames_ = false;
};

}  // namespace plax
