// The call manager behind the exported call functions: it asks the channel service for a channel,
// starts, re-logs in and leaves calls, turns their events into the application's JSON, and keeps
// the settings that outlive a call.
//
// Its own thread is the event thread (thread_id::kVideoChat); the running call lives on the voip
// client thread, where it is installed and released. Thread-safe.
#pragma once

#include <plax/chat.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "base/singleton.h"
#include "base/thread/main_thread.h"
#include "base/thread/repeat_timer.h"
#include "base/thread/request_limits.h"
#include "base/weak_callback.h"
#include "sdk/call/video_chat_info.h"
#include "sdk/channel/call_control.h"
#include "sdk/channel/call_requests.h"
#include "sdk/channel/kept_settings.h"
#include "sdk/channel/received_media.h"
#include "sdk/detect/net_detection.h"

namespace plax {

class VChatManager : public ubrik::Singleton<VChatManager>, public ubrik::SupportWeakCallback {
 public:
  static constexpr auto kChannelRequestTimeout = std::chrono::seconds(10);

  VChatManager();
  ~VChatManager() override;

  // How calls are made. Without a factory every start fails with PLAX_CHAT_START_FAILED.
  void SetCallFactory(CallFactory factory);

  // Opens the logs and starts the threads. Neither may be called from one of them.
  void Init(const std::string& app_key, const std::string& init_json);
  // Ends a running call, waiting for its logout, and stops the threads.
  void Cleanup();

  // True when the request is out; "login" or "error" follows unless the call is left first.
  bool JoinChannel(const std::string& checksum, VideoChatInfo info);
  // True when the call was made and handed to its thread.
  bool StartClient(VideoChatInfo info);
  void LeaveChannel();

  // A call is installed and is not being left.
  bool HasCall() const;
  // The installed call, also one that is being left.
  std::shared_ptr<CallControl> call() const;

  KeptSettings& settings() { return settings_; }
  CallRequests& requests() { return requests_; }
  ReceivedMedia& received_media() { return received_media_; }
  NetDetection& detection() { return detection_; }

  // A picture from the main camera, or one that the application pushed (`custom`). True when the
  // call took it.
  bool OnCaptureVideo(const std::shared_ptr<const PicRegion>& picture, bool custom);

 private:
  void StartLog();
  void TrimLogFiles();

  // False, with a log line, while a call runs or a channel request is out.
  bool MayStartCall() const;

  void OnChannelInfoResponse(VideoChatInfo info, int request_id, bool ok, int code,
                             const std::string& body);
  void OnChannelRequestTimeout(VideoChatInfo info, int request_id);
  void OnChannelInfoReady(VideoChatInfo info, int request_id);
  // Takes a fresh id; 0 is never one.
  int NextRequestId();
  // Clears the pending id when it is `request_id`. Only the one that clears it reports.
  bool FinishRequest(int request_id);

  void ApplyTestFiles(VideoChatInfo& info) const;
  CallEvents MakeCallEvents(uint64_t generation, bool with_pub_sub);
  // A call that StartClient made, on its way to the voip client thread.
  struct StartingCall {
    std::shared_ptr<CallControl> call;
    uint64_t generation = 0;
  };
  // Runs `task` on the voip client thread, as a weak callback on the manager.
  bool PostToCallThread(std::function<void()> task);
  void DoStartVoip(std::shared_ptr<CallControl> call, uint64_t generation);
  void DoStopVoip();
  // After the call is gone, on the voip client thread: its log may go up, and crash dumps.
  void FinishStopVoip();
  void StartPcmDump(uint64_t channel_id) const;
  void set_call(std::shared_ptr<CallControl> call, uint64_t generation);

  // Event handlers, on the event thread.
  void SendEvent(const std::string& json) const;
  void OnConnect(uint64_t generation, const ConnectResult& result);

  KeptSettings settings_;
  ReceivedMedia received_media_;
  CallRequests requests_;
  NetDetection detection_;

  std::mutex factory_mutex_;
  CallFactory factory_;

  mutable std::mutex call_mutex_;
  // Written only on the voip client thread. Other threads may hold a copy, but the call itself is
  // always released on the voip client thread, when the last copy goes.
  std::shared_ptr<CallControl> call_;
  uint64_t installed_generation_ = 0;  // Of `call_`.
  // Ready when the last call to start has been released. Voip client thread only.
  std::shared_future<void> call_released_;
  // The latest start that a leave was asked after: every call up to it is being left, also one
  // that a start still waiting ahead of a later leave installs after an earlier leave's stop.
  std::atomic<uint64_t> left_generation_ = 0;
  // The call that started last; its late events must not end a newer one.
  std::atomic<uint64_t> call_generation_ = 0;
  // A host may leave and start faster than the voip client thread stops and installs calls. While
  // a stop waits for the thread, another leave adds nothing to it; while a start waits, a newer one
  // takes its place, as the newer would stop it there at once. A leave sent behind a waiting start
  // separates it, and a start behind a waiting stop, so that the thread keeps their order.
  static constexpr int kCallStepKey = 0;  // One call at a time: one key.
  WaitingChanges<int, std::monostate> waiting_stop_{1};
  WaitingChanges<int, StartingCall> waiting_start_{1};

  std::atomic<int> channel_request_id_ = 0;
  std::atomic<int> last_request_id_ = 0;

  mutable std::mutex event_mutex_;  // Guards the event callback, which a start replaces.
  PLAXEventCallback event_callback_ = nullptr;
  const void* event_user_data_ = nullptr;

  RepeatTimer audio_pull_timer_;  // Runs on the voip client thread during a call.
  std::atomic<int64_t> last_log_trim_ms_ = 0;

  std::unique_ptr<MainThread> main_thread_;  // Only the application's thread touches it.
};

}  // namespace plax
