// One live session: its video sources and sound, the composition, the encoders, and the push that
// the live client runs for it, from the push-URL request to the stop.
//
// Threads: the live thread calls every operation and runs every change of the push's state; the
// engine's reports are posted to it, each tagged with the push it belongs to, so that a report of
// a push that has ended is dropped. While live, one media thread of the session composes, encodes
// and sends. Destroying the session ends all of it without a report.
#pragma once

#include <plax/live.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/engine_thread.h"
#include "engine/live_push/client_live.h"
#include "media/codec/audio/aac_encoder.h"
#include "media/codec/video/video_encoder.h"
#include "media/dsp/audio_source_mixer.h"
#include "media/dsp/pcm.h"
#include "media/picture/pic_region.h"
#include "sdk/live/live_recording.h"
#include "sdk/live/live_sources.h"
#include "sdk/live/push_report.h"

namespace plax_livestream {

// The media steps of a push come every 20 ms. One that is late is followed by the ones it
// missed, at once; after a stall of more than a second the rhythm starts again from `now`, with
// one step, and what the stall missed is not made up.
inline constexpr std::chrono::milliseconds kMediaTick{20};
inline constexpr std::chrono::milliseconds kMediaStallLimit{1000};
// When the step after the one due at `due`, which runs at `now`, is due.
std::chrono::steady_clock::time_point NextMediaStep(std::chrono::steady_clock::time_point due,
                                                    std::chrono::steady_clock::time_point now);

// What a push of the video strategy `qos_strategy` (a PLAXVideoEncodeMode) is given before its
// frames flow.
plax::LiveSendParams LiveSendParamsFor(int qos_strategy);

class LiveStream : public std::enable_shared_from_this<LiveStream> {
 public:
  enum class State { kIdle = 0, kRequestingUrl = 1, kStarting = 2, kLive = 3 };

  using Poster = std::function<bool(std::function<void()>)>;
  using PreviewSink = std::function<void(const std::string& session_id, const I420Picture&)>;

  static constexpr int kAudioRateHz = 44100;
  static constexpr int kMaxRelogins = 4;

  // `post` reaches the live thread. The push's engine log goes into `log_folder`, beside the
  // session's own, unless a call has set that log up.
  LiveStream(std::string session_id, int log_index, std::string log_folder, Poster post,
             PreviewSink preview);
  ~LiveStream();

  // ---- Live thread ----
  void StartLiveStream(const std::string& url, const PLAXLsParam& param);
  // Reports state 1, code 200 (after state 2 with 405, as callers have always seen) when asked to
  // and the push was not idle.
  void StopLiveStream(bool report);
  // Paused, the push goes on with silence and the last pictures taken.
  void SetPaused(bool paused);
  void SetQosStrategy(int strategy);

  void AddVideoSource(const std::string& device_id, PLAXLsVideoLayout layout);
  void RemoveVideoSource(const std::string& device_id);
  // One layer toward the back; the back layer stays.
  void MoveLayerBack(const std::string& device_id);
  // A device that is not a source yet becomes one.
  void SendToBack(const std::string& device_id);
  void SetWaterMark(const std::string& path, uint32_t x, uint32_t y);
  void SwitchWaterMark(bool on);
  void SetAudioSourcesMuted(uint32_t sources, bool muted) { mixer_.set_muted(sources, muted); }

  void PushVideoFrame(const std::string& device_id, std::shared_ptr<const plax::PicRegion> picture);
  void PushAudioData(int source, int rate_hz, int channels, plax::PcmView pcm);

  // Records what is sent. Reports through `callback`: started, writing, and failures, a writer's
  // failure included.
  void StartRecord(const std::string& path, PLAXLsRecordCallback callback, const void* user_data);
  void StopRecord(PLAXLsRecordCallback callback, const void* user_data);

  State state() const { return state_; }
  const std::string& id() const { return session_id_; }
  int log_index() const { return log_index_; }

 private:
  void Report(int state, int code);
  void RequestPushUrl(const std::string& url);
  void OnPushUrlResponse(uint64_t push, const std::string& url, bool ok, int code,
                         const std::string& body);
  void UdpStartLive(bool next_server);
  // Hands the push the quality settings of `qos_strategy_` and the send size.
  void ApplyQosStrategy();
  oru_live_net::UDPLiveConfig ConfigWithReports(uint64_t push);
  void OnStartResult(uint64_t push, int code);
  void OnServerLost(uint64_t push, int code);
  void EndEngine();
  // Posts to the live thread while this push and this session last.
  void PostForPush(uint64_t push, std::function<void(LiveStream&)> task);

  void StartMedia();
  void StopMedia();
  void MediaLoop();
  void AudioStep();
  void VideoStep();
  [[gnu::format(printf, 2, 3)]] void Log(const char* format, ...) const;
  void SampleStatistics();
  void ReportStatistics(const std::vector<PushSample>& samples);

  const std::string session_id_;
  const int log_index_;
  const Poster post_;
  const PreviewSink preview_;

  // Live thread.
  State state_ = State::kIdle;
  int live_type_ = PLAX_LS_AUDIO_AND_VIDEO;
  int qos_strategy_ = 1;
  int send_width_ = 640;
  int send_height_ = 480;
  int send_fps_ = 25;
  int send_bitrate_ = 460800;
  int relogin_count_ = 0;
  std::vector<std::string> servers_;
  size_t server_index_ = 0;
  std::string push_url_;
  int64_t start_time_ms_ = 0;
  oru_live_net::UDPLiveConfig config_;
  std::atomic<uint64_t> push_{0};  // Counts the pushes; a report of an older one is dropped.

  std::mutex report_mutex_;  // Guards the two below; reports come from several threads.
  PLAXLsStateCallback state_cb_ = nullptr;
  void* state_user_data_ = nullptr;

  std::mutex stop_mutex_;
  std::condition_variable stop_done_cv_;
  bool stop_done_ = false;

  LiveSources sources_;

  plax::AudioSourceMixer mixer_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> need_key_frame_{false};

  // The media thread's; made and joined on the live thread.
  std::unique_ptr<BASE::Thread> media_thread_;
  std::mutex media_mutex_;
  std::condition_variable media_cv_;
  bool media_stop_ = false;
  plax::AACEncoder aac_;
  std::unique_ptr<plax::PlaxVideoEncoderBase> encoder_;
  double audio_pts_ms_ = 0;                // Of the next AAC frame, with its fraction.
  std::vector<PushSample> stats_samples_;  // Kept over a stop, for the next push's report.
  int64_t last_key_frame_ms_ = 0;
  int32_t video_encode_ms_ = 0;  // What the last encoding took, for the statistics.
  int32_t audio_encode_ms_ = 0;

  LiveRecording recording_;

  // Last: destroyed first, which ends the push engine before anything it reports into.
  std::unique_ptr<oru_live_net::ClientLive> client_;
};

}  // namespace plax_livestream
