// The application's requests to a running call: settings, black lists, accounts, publishing and
// subscribing, recordings, a new login and the main picture of the service's live push. Each is
// carried out on the voip client thread, where the call lives (the local mute on the event
// thread), and answered once: on the event thread, or where <plax/chat.h> says otherwise.
// Thread-safe.
//
// A host may ask faster than the call can carry requests out. At most kMaxWaitingRequests wait for
// the voip client thread; one more is refused at once, answered as without a call on the event
// thread. The settings without an answer are never refused: of those, a waiting change takes the
// value of a newer one.
#pragma once

#include <plax/chat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/request_limits.h"
#include "base/thread/thread_id.h"
#include "base/weak_callback.h"
#include "sdk/channel/kept_settings.h"

namespace plax {

class CallControl;

class CallRequests : public ubrik::SupportWeakCallback {
 public:
  // Gives the installed call, or null. Any thread: the last copy to go hands the call to the voip
  // client thread.
  using CallGetter = std::function<std::shared_ptr<CallControl>()>;

  // Far more than a host asks for in a moment, and few enough that what queues behind them on the
  // voip client thread, a join, a leave or the clean-up, is held up for milliseconds only.
  static constexpr int kMaxWaitingRequests = 256;

  CallRequests(KeptSettings& settings, CallGetter call);
  ~CallRequests() override { RevokeWeakCallbacks(); }

  // Once the voip client thread has stopped, since what still waited for it is gone unrun.
  void ForgetWaitingChanges();

  // Settings kept for later calls too.
  void SetVoipMode(int mode);
  void SetViewerMode(bool viewer);
  void SetRotateRemoteVideo(bool rotate);
  void SetVideoFrameScaleType(int type);
  void SetAudioMute(bool mute);

  // Of the running call only; without one, nothing changes.
  void EnableTraceLog(bool enable);
  // From the camera: whether the main one captures.
  void SetCameraStarted(bool started);

  // Answers (true, 200) when the running call began to log in again, else (false, 0).
  void Relogin(PLAXCallback callback, const void* user_data);

  // These answer (true, 0), or (false, PLAX_CHAT_INVALID_REQUEST) without a call or when refused.
  void SetCustomData(bool custom_audio, bool custom_video, PLAXCallback callback,
                     const void* user_data);
  void SetVideoQuality(int quality, PLAXCallback callback, const void* user_data);
  void SetVideoBitrate(int bps, PLAXCallback callback, const void* user_data);
  void SetFrameRate(int code, PLAXCallback callback, const void* user_data);
  void SetVideoEncodeType(int mode, PLAXCallback callback, const void* user_data);
  void SelectVideoAdaptiveStrategy(int strategy, PLAXCallback callback, const void* user_data);
  void SetMembersInBlacklist(bool add, bool audio, std::vector<uint64_t> uids,
                             PLAXCallback callback, const void* user_data);
  // Answers on the voip client thread.
  void GetBlacklist(PLAXCallback callback, const void* user_data);
  void AddUidAccount(std::map<uint64_t, std::string> accounts, PLAXCallback callback,
                     const void* user_data);
  void UpdateRtmpUrl(std::string url, PLAXCallback callback, const void* user_data);
  // Asks the room server; its answer comes on the event thread, a refusal on the voip client one.
  void SetUidPictureAsMain(int64_t uid, PLAXCallback callback, const void* user_data);

  // Answered with a PLAXChatPubSubCode; PLAX_PUBSUB_NOT_READY without a call.
  void PublishVideo(PLAXCallback callback, const void* user_data);
  void UnpublishVideo(PLAXCallback callback, const void* user_data);
  void SubscribeVideo(int64_t uid, int layer, PLAXCallback callback, const void* user_data);
  void UnsubscribeVideo(int64_t uid, PLAXCallback callback, const void* user_data);
  void SubscribeAudio(bool subscribe, PLAXCallback callback, const void* user_data);

  // Answered with a PLAXRecordCode; a stop when the file is closed.
  void StartMp4Record(std::string file, std::string json, PLAXRecordCallback callback,
                      const void* user_data);
  void StopMp4Record(std::string json, PLAXRecordCallback callback, const void* user_data);
  void StartAudioRecord(std::string file, PLAXRecordCallback callback, const void* user_data);
  void StopAudioRecord(PLAXRecordCallback callback, const void* user_data);

 private:
  // Runs `work` on the voip client thread with the installed call, which may be null; on the event
  // thread without a call when too many requests wait.
  void OnCallThread(std::function<void(CallControl* call)> work);
  // Runs the waiting change of `change` on `thread`, unless one is on its way.
  template <typename T>
  void OfferChange(LatestChange<T>& change, T value,
                   std::function<void(T value, CallControl* call)> apply,
                   int thread = thread_id::kVoipClient);

  KeptSettings& settings_;
  const CallGetter call_;
  RequestBudget budget_{kMaxWaitingRequests};
  std::atomic<int64_t> refused_ = 0;  // Since the last time that no request waited.
  LatestChange<int> voip_mode_;
  LatestChange<bool> viewer_mode_;
  LatestChange<bool> rotate_remote_video_;
  LatestChange<int> frame_scale_type_;
  LatestChange<bool> audio_mute_;
  LatestChange<bool> trace_log_;
  LatestChange<bool> camera_started_;
};

// Calls `callback`, if there is one, on the event thread; `json` is copied.
void AnswerOnEventThread(PLAXCallback callback, const void* user_data, bool result, int code,
                         const char* json = nullptr);

}  // namespace plax
