#pragma once

#include <plax/live.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>

#include "base/singleton.h"
#include "base/thread/framework_thread.h"
#include "base/thread/request_limits.h"
#include "media/dsp/pcm.h"
#include "media/picture/pic_region.h"
#include "sdk/live/preview_slot.h"

namespace plax_livestream {

class LiveStream;
struct I420Picture;

// The live part of the library: its sessions, and the routing of pictures and sound to them.
//
// Any thread may call an operation. Each posts its work to the live main thread, which alone
// touches the sessions and answers the callbacks; <plax/live.h> describes what they do.
//
// A host may ask faster than the live main thread carries requests out. At most
// kMaxWaitingRequests with an answer wait for it; one more is refused, answered at once on the
// caller's thread as for a session that does not exist. A stop, pause, resume or watermark switch
// that waits takes a newer one of its session in, unless a request for that session was sent after
// it. Pictures and sound beyond a short backlog are dropped.
class StreamManager : public ubrik::Singleton<StreamManager> {
 public:
  static constexpr int kMaxSessions = 5;
  // Of the live sources, about half a second.
  static constexpr int kMaxWaitingPictures = 16;
  static constexpr int kMaxWaitingSoundBlocks = 64;
  // Sessions of which a change may wait: the ones that exist, and many more that do not.
  static constexpr size_t kMaxSessionChanges = 64;

  StreamManager();
  ~StreamManager();

  // Not to be called concurrently, or from a callback. The logs go into `data_path` up to its last
  // '/'. No callback runs once Cleanup() has returned.
  void Init(bool pro_log, const std::string& data_path);
  void Cleanup();
  bool IsInit(bool warn) const;

  // From the devices. Sessions share the picture, so nobody may change it afterwards. `type` is a
  // PLAXAudioSourceType, and `pcm` is interleaved.
  void PushVideoFrame(std::string device_id, std::shared_ptr<const plax::PicRegion> picture);
  void PushAudioData(int type, int sample_rate, int channels, plax::PcmView pcm);

  void CreateSession(std::string id, PLAXLsCallback callback, void* user_data);
  void DeleteSession(std::string id, PLAXLsCallback callback, void* user_data);
  void GetLiveSessions(PLAXLsSessionsCallback callback, void* user_data);

  void StartLiveStream(std::string id, const PLAXLsParam& param);
  void StopLiveStream(std::string id);
  void PauseLiveStream(std::string id);
  void ResumeLiveStream(std::string id);
  void SelectVideoAdaptiveStrategy(std::string id, int strategy, PLAXLsCallback callback,
                                   void* user_data);

  void AddVideoDevice(std::string id, std::string device_id, PLAXLsVideoLayout layout,
                      PLAXLsDeviceCallback callback, void* user_data);
  void RemoveVideoDevice(std::string id, std::string device_id, PLAXLsDeviceCallback callback,
                         void* user_data);
  void AdjustVideoLayer(std::string id, std::string device_id, PLAXLsDeviceCallback callback,
                        void* user_data);
  void SetVideoBackLayer(std::string id, std::string device_id, PLAXLsDeviceCallback callback,
                         void* user_data);
  void SetWaterMark(std::string id, const PLAXLsWaterMarkParam& param, PLAXLsCallback callback,
                    void* user_data);
  void SwitchWaterMark(std::string id, bool on);
  void SetPreviewCallback(PLAXLsPreviewCallback callback, const void* user_data);

  void AddAudioSource(int type, std::string id, PLAXLsAudioSourceCallback callback,
                      void* user_data);
  void RemoveAudioSource(int type, std::string id, PLAXLsAudioSourceCallback callback,
                         void* user_data);

  void StartRecord(std::string id, std::string path, PLAXLsRecordCallback callback,
                   const void* user_data);
  void StopRecord(std::string id, PLAXLsRecordCallback callback, const void* user_data);

 private:
  using SessionAction = std::function<void(LiveStream&)>;
  template <typename Value>
  using WaitingChangesOf = plax::WaitingChanges<std::string, Value>;

  // Adding a source unmutes it; removing it mutes it.
  void SetAudioSourceMuted(int type, std::string id, bool muted, PLAXLsAudioSourceCallback callback,
                           void* user_data);
  using Reply = std::function<void(bool result)>;
  // Moves a device's layer back, by one or to the very back; `what` names the change in the log.
  void ReorderLayer(const char* what, std::string id, std::string device_id,
                    void (LiveStream::*reorder)(const std::string& device_id),
                    PLAXLsDeviceCallback callback, void* user_data);

  // False when the live part does not run.
  bool Post(std::function<void()> task);
  // Within the budget, for session `id`; false when refused or when the live part does not run.
  bool PostRequest(const std::string& id, std::function<void()> request);
  // A change without an answer to session `id`, of which a waiting one takes the newer value.
  template <typename Value>
  void PostChange(WaitingChangesOf<Value>& changes, const std::string& id, Value value,
                  std::function<void(LiveStream&, Value)> apply);
  // Runs `action` if there is such a session, and tells `reply` whether there was.
  void PostToSession(std::string id, SessionAction action, Reply reply = nullptr);

  LiveStream* FindSession(const std::string& id) const;
  bool OnCreateSession(const std::string& id);
  bool OnDeleteSession(const std::string& id);
  void OnCleanupAllSessions();
  void OpenSessionLog(int index) const;

  std::atomic<bool> is_init_ = false;
  // Set while the thread does not run.
  bool pro_log_ = false;
  std::string data_dir_;

  PreviewSlot preview_;

  // Shared, so that the sessions' posted tasks can find out whether theirs still exists.
  std::map<std::string, std::shared_ptr<LiveStream>> sessions_;
  std::array<bool, kMaxSessions + 1> log_index_used_{};           // Index 0 is the manager's.
  std::map<std::string, std::set<std::string>> device_sessions_;  // Who shows each device.
  plax::RequestBudget requests_;
  plax::RequestBudget pictures_{kMaxWaitingPictures};
  plax::RequestBudget sound_blocks_{kMaxWaitingSoundBlocks};
  WaitingChangesOf<std::monostate> stops_{kMaxSessionChanges};
  WaitingChangesOf<bool> pauses_{kMaxSessionChanges};
  WaitingChangesOf<bool> watermark_switches_{kMaxSessionChanges};
  plax::WorkThread live_main_thread_{plax::thread_id::kLiveMain, "live main thread"};
};

}  // namespace plax_livestream
