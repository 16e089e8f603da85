/*
 * Takes calls from any thread and carries them out one after another on the live main thread, so
 * the session maps need no lock. Calls that expect an answer go through PostRequest and hold a
 * ticket while they wait; stops, pauses and watermark switches go through waiting changes, which
 * fold repeats together; pictures and sound have budgets of their own. Tasks carry a session's id
 * and look it up when they run, as the session may be gone by then. Init must come first, since
 * Post refuses work without it. The preview callback alone bypasses the thread, because its slot
 * has its own lock.
 */
#include "sdk/live/stream_manager.h"

#include <json/value.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "base/json.h"
#include "base/sdk_log.h"
#include "sdk/config/plax_config.h"
#include "sdk/live/live_stream.h"
#include "sdk/live/push_url_answer.h"

namespace plax_livestream {
namespace {

[[gnu::format(printf, 2, 3)]] void log_manager(plax::SdkLogLevel level, const char* format, ...) {
  const plax::LogLine line(plax::kLogSlotLive, level);
  // Checked first, so a level that is switched off costs no formatting.
  if (!line.enabled()) return;
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  // Longer text is cut to 1023 characters and the closing zero.
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  // The finished text goes in as an argument, not as the format, since a URL or path in it may
  // contain percent signs.
  line.Printf("%s", text);
}

// An empty id and PLAX_MAIN_CAMERA_ID mean the same device. Bringing both to one key keeps
// device_sessions_ from listing that camera twice, with pictures reaching just one of the entries.
std::string main_camera_if_empty(std::string device_id) {
  return device_id.empty() ? PLAX_MAIN_CAMERA_ID : device_id;
}

}  // namespace

StreamManager::StreamManager() = default;

StreamManager::~StreamManager() {
  // Does nothing after an explicit Cleanup, which has already turned is_init_ off.
  Cleanup();
}

void StreamManager::Init(bool pro_log, const std::string& data_path) {
  // A second Init without a Cleanup between is ignored, its log settings and path included.
  if (is_init_) return;
  pro_log_ = pro_log;
  // "/data/live/app" gives "/data/live/", and "app" without a separator gives an empty directory.
  const size_t slash = data_path.find_last_of("/\\");
  data_dir_ =
      slash == std::string::npos || data_path.size() < 2 ? "" : data_path.substr(0, slash + 1);
  live_main_thread_.StartWithLoop();
  log_index_used_ = {};
  log_index_used_[0] = true;
  // Opens the slot that log_manager writes to, so it comes before the opening line below.
  OpenSessionLog(0);
  log_manager(plax::SdkLogLevel::kInfo, "---------------------vision %s---------------------",
              "1.0.0");
  // Set last: Post refuses work while this is false, so no task reads data_dir_ or log_index_used_
  // before they are filled in.
  is_init_ = true;
}

void StreamManager::Cleanup() {
  // Of several calls, one gets past the exchange. Post refuses from here on, which is why the
  // clean-up below is given to the thread directly.
  if (!is_init_.exchange(false)) return;
  // The thread runs what was posted before, then the clean-up, and ends.
  live_main_thread_.PostTask([this] { OnCleanupAllSessions(); });
  live_main_thread_.Stop();
  // The thread has ended, so its state may be emptied from this one without a lock. A later Init
  // then starts without sessions, device routes or changes from the earlier run.
  stops_.Clear();
  pauses_.Clear();
  watermark_switches_.Clear();
  sessions_.clear();
  device_sessions_.clear();
  log_index_used_ = {};
}

bool StreamManager::IsInit(bool warn) const {
  if (!is_init_ && warn) log_manager(plax::SdkLogLevel::kError, "udp live not init");
  return is_init_;
}

bool StreamManager::Post(std::function<void()> task) {
  return is_init_ && live_main_thread_.PostTask(std::move(task));
}

// Keeps the order of calls for one session. Take a pause, a StartRecord and a resume sent while
// the thread is busy: Separate closes the waiting pause to newer values, so the resume becomes a
// task behind the recording. Without it, the resume would replace the pause and run ahead of
// StartRecord.
bool StreamManager::PostRequest(const std::string& id, std::function<void()> request) {
  // Taken before the changes are separated, so a refused request leaves them able to take newer
  // values in. It is shared because std::function needs a task that can be copied.
  std::shared_ptr<plax::RequestBudget::Ticket> ticket = requests_.TryTake();
  if (!ticket) {
    log_manager(plax::SdkLogLevel::kError, "%d requests wait, one more is refused",
                plax::kMaxWaitingRequests);
    return false;
  }
  // What waits for this session goes before the request, and what comes after goes behind it.
  stops_.Separate(id);
  pauses_.Separate(id);
  watermark_switches_.Separate(id);
  // The ticket goes with the task, whether it runs or is dropped.
  return Post([request = std::move(request), ticket = std::move(ticket)] { request(); });
}

template <typename Value>
void StreamManager::PostChange(WaitingChangesOf<Value>& changes, const std::string& id, Value value,
                               std::function<void(LiveStream&, Value)> apply) {
  const bool sent = changes.Send(
      id, std::move(value), [this](std::function<void()> task) { return Post(std::move(task)); },
      [this, id, apply = std::move(apply)](Value latest) {
        // The lookup happens when the task runs, with the newest value by then. A session deleted
        // in the meantime makes the change do nothing.
        if (LiveStream* session = FindSession(id)) apply(*session, latest);
      });
  if (!sent) {
    log_manager(plax::SdkLogLevel::kError, "%zu sessions have a change waiting, %s's is dropped",
                kMaxSessionChanges, id.c_str());
  }
}

void StreamManager::OpenSessionLog(int index) const {
  // Index 0 gives "plax_livestream" in slot kLogSlotLive, index 2 gives "plax_livestream_2" two
  // slots further on.
  const std::string name =
      index == 0 ? "plax_livestream" : "plax_livestream_" + std::to_string(index);
  plax::LogPlaxMng::GetInstance()->GetLog(plax::kLogSlotLive + index, data_dir_, name, pro_log_);
}

// For the live main thread only. The pointer holds until the session is erased, so look it up anew
// in each task and do not keep it.
LiveStream* StreamManager::FindSession(const std::string& id) const {
  const auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : found->second.get();
}

void StreamManager::PostToSession(std::string id, SessionAction action, Reply reply) {
  // The reply is copied into the task, not moved, because a refusal still needs it below. A true
  // result says that the session existed and the action was called, not that the action succeeded.
  const bool posted = PostRequest(id, [this, id, action = std::move(action), reply] {
    LiveStream* session = FindSession(id);
    if (session) action(*session);
    if (reply) reply(session != nullptr);
  });
  if (!posted && reply) reply(false);
}

// ---- Sessions ----

bool StreamManager::OnCreateSession(const std::string& id) {
  // Creating an id that exists counts as success and leaves the running session as it is.
  if (sessions_.contains(id)) return true;
  if (sessions_.size() >= kMaxSessions) {
    log_manager(plax::SdkLogLevel::kInfo, "more session,limit is %d", kMaxSessions);
    return false;
  }
  // The search needs no bound: fewer than kMaxSessions sessions exist here and each holds one
  // index from 1 up, so one is free. With 1 and 3 taken, the new session gets 2.
  int index = 1;
  while (log_index_used_[index]) ++index;
  log_index_used_[index] = true;
  OpenSessionLog(index);
  // The session's own tasks skip the request budget, so a host that has used up the tickets does
  // not hold them back.
  auto post = [this](std::function<void()> task) { return Post(std::move(task)); };
  // Goes through the slot at each picture, so a newly set callback also serves sessions created
  // before it.
  auto preview = [this](const std::string& session, const I420Picture& picture) {
    preview_.Deliver(session, picture);
  };
  sessions_.emplace(id, std::make_shared<LiveStream>(id, index, data_dir_, post, preview));
  log_manager(plax::SdkLogLevel::kInfo, "session_id:%s,log:%s_%d", id.c_str(), "plax_livestream",
              index);
  return true;
}

bool StreamManager::OnDeleteSession(const std::string& id) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return false;
  // Whatever the state: a connecting session has engine reports under way too.
  found->second->StopLiveStream(true);
  // Read before the erase, which makes the iterator invalid. The next session created may then
  // reuse the index and its log.
  log_index_used_[found->second->log_index()] = false;
  sessions_.erase(found);
  return true;
}

// Posted by Cleanup so that the sessions are stopped and let go on the thread that worked with
// them. Cleanup frees the log indexes afterwards.
void StreamManager::OnCleanupAllSessions() {
  for (auto& [id, session] : sessions_) {
    session->StopLiveStream(false);
  }
  sessions_.clear();
  log_manager(plax::SdkLogLevel::kInfo, "all live session clean up");
}

void StreamManager::CreateSession(std::string id, PLAXLsCallback callback, void* user_data) {
  if (!IsInit(true)) {
    if (callback) callback(id.c_str(), false, "", user_data);
    return;
  }
  // The callback answers from the live main thread if the request is posted, and with false on the
  // caller's own thread if it is not. The id is copied into the task because that second path
  // still uses it.
  const bool posted = PostRequest(id, [this, id, callback, user_data] {
    const bool result = OnCreateSession(id);
    if (callback) callback(id.c_str(), result, "", user_data);
  });
  if (!posted && callback) callback(id.c_str(), false, "", user_data);
}

void StreamManager::DeleteSession(std::string id, PLAXLsCallback callback, void* user_data) {
  if (!IsInit(true)) {
    if (callback) callback(id.c_str(), false, "", user_data);
    return;
  }
  // Being a request, a deletion also divides changes: a pause sent before it cannot merge with one
  // meant for a session created later under the same id.
  const bool posted = PostRequest(id, [this, id, callback, user_data] {
    const bool result = OnDeleteSession(id);
    if (callback) callback(id.c_str(), result, "", user_data);
  });
  if (!posted && callback) callback(id.c_str(), false, "", user_data);
}

void StreamManager::GetLiveSessions(PLAXLsSessionsCallback callback, void* user_data) {
  if (!IsInit(true)) {
    if (callback) callback(false, "", user_data);
    return;
  }
  // The list concerns no single session, so it goes under an empty id. Changes of other sessions
  // may still merge across it, which does not alter the list.
  const bool posted = PostRequest("", [this, callback, user_data] {
    // Callers have always been given "null" for no session.
    Json::Value ids;
    // The first append turns the null into an array. Sessions "b" and "a" come out as ["a","b"],
    // since the map is sorted by id.
    for (const auto& [id, session] : sessions_) ids.append(id);
    const std::string json = plax::json::compact(ids);
    // The text is freed after the call, so a callback must copy what it wants to keep.
    if (callback) callback(true, json.c_str(), user_data);
  });
  if (!posted && callback) callback(false, "", user_data);
}

// ---- Pushing ----

void StreamManager::StartLiveStream(std::string id, const PLAXLsParam& param) {
  // Without Init the caller gets a log line and no callback.
  if (!IsInit(true)) return;
  // Copied now, because the param captured by the task still points at the caller's characters,
  // which may be gone when it runs.
  const std::string url = param.url ? param.url : "";
  log_manager(plax::SdkLogLevel::kInfo,
              "stream manager start live stream session_id:%s,url:%s,width:%d,height:%d",
              id.c_str(), url.c_str(), param.width, param.height);
  const bool posted = PostRequest(id, [this, id, url, param] {
    const std::string domain = plax::PLAXConfig::GetInstance()->service().live_push_domain;
    // Tested before the session is looked up, so a bad URL for an unknown session is reported as
    // PLAX_LS_BAD_URL.
    if (!IsPushUrlAccepted(url, domain)) {
      if (param.cb) param.cb(0, id.c_str(), PLAX_LS_BAD_URL, "", param.user_data);
      return;
    }
    LiveStream* session = FindSession(id);
    if (!session) {
      if (param.cb) param.cb(0, id.c_str(), PLAX_LS_NO_SESSION, "", param.user_data);
      return;
    }
    session->StartLiveStream(url, param);
  });
  if (!posted && param.cb) param.cb(0, id.c_str(), PLAX_LS_NO_SESSION, "", param.user_data);
}

void StreamManager::StopLiveStream(std::string id) {
  log_manager(plax::SdkLogLevel::kInfo, "stream manager stop live stream session_id:%s",
              id.c_str());
  if (!IsInit(true)) return;
  // Does not use PostChange, because the device routes must be cleared even when the session no
  // longer exists. A stop has no value to update, so repeated stops that wait become one.
  const bool sent = stops_.Send(
      id, std::monostate{}, [this](std::function<void()> task) { return Post(std::move(task)); },
      [this, id](std::monostate) {
        // Ends the routing of pictures to this session. A device has to be added again before its
        // pictures reach a later stream.
        for (auto& [device, ids] : device_sessions_) ids.erase(id);
        if (LiveStream* session = FindSession(id)) session->StopLiveStream(true);
      });
  if (!sent) {
    log_manager(plax::SdkLogLevel::kError, "%zu sessions have a stop waiting, %s's is dropped",
                kMaxSessionChanges, id.c_str());
  }
}

void StreamManager::PauseLiveStream(std::string id) {
  if (!IsInit(true)) return;
  log_manager(plax::SdkLogLevel::kInfo, "stream manager pause live stream session_id:%s",
              id.c_str());
  // Pause and resume share pauses_, so a resume can replace a pause that still waits, and
  // SetPaused(false) runs alone. With a queue for each, both would run.
  PostChange<bool>(pauses_, id, true,
                   [](LiveStream& session, bool paused) { session.SetPaused(paused); });
}

void StreamManager::ResumeLiveStream(std::string id) {
  log_manager(plax::SdkLogLevel::kInfo, "stream manager resume live stream session_id:%s",
              id.c_str());
  if (!IsInit(true)) return;
  PostChange<bool>(pauses_, id, false,
                   [](LiveStream& session, bool paused) { session.SetPaused(paused); });
}

void StreamManager::SelectVideoAdaptiveStrategy(std::string id, int strategy,
                                                PLAXLsCallback callback, void* user_data) {
  if (!IsInit(true)) {
    if (callback) callback(id.c_str(), false, "", user_data);
    return;
  }
  PostToSession(
      id, [strategy](LiveStream& session) { session.SetQosStrategy(strategy); },
      [id, callback, user_data](bool result) {
        if (callback) callback(id.c_str(), result, "", user_data);
      });
}

// ---- The picture ----

void StreamManager::AddVideoDevice(std::string id, std::string device_id, PLAXLsVideoLayout layout,
                                   PLAXLsDeviceCallback callback, void* user_data) {
  log_manager(plax::SdkLogLevel::kInfo, "stream manager add device session_id:%s,device_id:%s",
              id.c_str(), device_id.c_str());
  if (!IsInit(true)) {
    if (callback) callback(id.c_str(), device_id.c_str(), false, "not init", user_data);
    return;
  }
  const std::string device = main_camera_if_empty(device_id);
  const bool posted = PostRequest(id, [this, id, device, layout, callback, user_data] {
    device_sessions_[device].insert(id);
    LiveStream* session = FindSession(id);
    if (session) {
      session->AddVideoSource(device, layout);
    } else {
      log_manager(plax::SdkLogLevel::kError,
                  "add video device failed. session id:%s  not exist.device id:%s", id.c_str(),
                  device.c_str());
    }
    // The main camera has always been answered as an empty id here.
    const std::string answered = device == PLAX_MAIN_CAMERA_ID ? "" : device;
    if (callback) callback(id.c_str(), answered.c_str(), session != nullptr, "", user_data);
  });
  if (!posted && callback) {
    const std::string answered = device == PLAX_MAIN_CAMERA_ID ? "" : device;
    callback(id.c_str(), answered.c_str(), false, "", user_data);
  }
}

void StreamManager::RemoveVideoDevice(std::string id, std::string device_id,
                                      PLAXLsDeviceCallback callback, void* user_data) {
  log_manager(plax::SdkLogLevel::kInfo, "stream manager remove device session_id:%s,device_id:%s",
              id.c_str(), device_id.c_str());
  if (!IsInit(true)) {
    if (callback) callback(id.c_str(), device_id.c_str(), false, "", user_data);
    return;
  }
  const std::string device = main_camera_if_empty(device_id);
  const bool posted = PostRequest(id, [this, id, device, callback, user_data] {
    // Uses find, since indexing would create an entry for a device that nobody added.
    if (const auto found = device_sessions_.find(device); found != device_sessions_.end()) {
      found->second.erase(id);
    }
    LiveStream* session = FindSession(id);
    if (session) {
      session->RemoveVideoSource(device);
    } else {
      log_manager(plax::SdkLogLevel::kError,
                  "remove  video device failed session id:%s  not exist.device_id:%s", id.c_str(),
                  device.c_str());
    }
    // A host matching answers by id must know the difference from AddVideoDevice: with a session
    // the main camera is answered here as PLAX_MAIN_CAMERA_ID, and as an empty id without one.
    const std::string answered = !session && device == PLAX_MAIN_CAMERA_ID ? "" : device;
    if (callback) callback(id.c_str(), answered.c_str(), session != nullptr, "", user_data);
  });
  if (!posted && callback) {
    const std::string answered = device == PLAX_MAIN_CAMERA_ID ? "" : device;
    callback(id.c_str(), answered.c_str(), false, "", user_data);
  }
}

void StreamManager::AdjustVideoLayer(std::string id, std::string device_id,
                                     PLAXLsDeviceCallback callback, void* user_data) {
  ReorderLayer("adjust video layer", std::move(id), std::move(device_id),
               &LiveStream::MoveLayerBack, callback, user_data);
}

void StreamManager::SetVideoBackLayer(std::string id, std::string device_id,
                                      PLAXLsDeviceCallback callback, void* user_data) {
  ReorderLayer("set video layer", std::move(id), std::move(device_id), &LiveStream::SendToBack,
               callback, user_data);
}

void StreamManager::ReorderLayer(const char* what, std::string id, std::string device_id,
                                 void (LiveStream::*reorder)(const std::string& device_id),
                                 PLAXLsDeviceCallback callback, void* user_data) {
  log_manager(plax::SdkLogLevel::kInfo, "stream manager %s session_id:%s,device_id:%s", what,
              id.c_str(), device_id.c_str());
  // Resolved before the check below, so the main camera is answered as PLAX_MAIN_CAMERA_ID even
  // when the live part does not run.
  const std::string device = main_camera_if_empty(device_id);
  if (!IsInit(true)) {
    if (callback) callback(id.c_str(), device.c_str(), false, "", user_data);
    return;
  }
  PostToSession(
      id, [device, reorder](LiveStream& session) { (session.*reorder)(device); },
      [id, device, callback, user_data](bool result) {
        if (callback) callback(id.c_str(), device.c_str(), result, "", user_data);
      });
}

void StreamManager::SetWaterMark(std::string id, const PLAXLsWaterMarkParam& param,
                                 PLAXLsCallback callback, void* user_data) {
  if (!IsInit(true)) {
    if (callback) callback(id.c_str(), false, "", user_data);
    return;
  }
  const std::string path = param.file_path ? param.file_path : "";
  std::error_code error;
  // Checked on the caller's thread, so a wrong path is answered at once and takes no ticket. The
  // error_code form does not throw for a failed lookup; it returns false, which counts as a
  // missing file. The file may still disappear before the task runs.
  if (path.empty() || !std::filesystem::exists(path, error)) {
    log_manager(plax::SdkLogLevel::kError,
                "stream manager set video water mark session_id:%s,file_path:%s not exist",
                id.c_str(), path.c_str());
    if (callback) callback(id.c_str(), false, "", user_data);
    return;
  }
  const uint32_t x = param.x;
  const uint32_t y = param.y;
  PostToSession(
      id, [path, x, y](LiveStream& session) { session.SetWaterMark(path, x, y); },
      [id, callback, user_data](bool result) {
        if (callback) callback(id.c_str(), result, "", user_data);
      });
}

void StreamManager::SwitchWaterMark(std::string id, bool on) {
  log_manager(plax::SdkLogLevel::kInfo,
              "stream manager switch video water mark session_id:%s,on:%d", id.c_str(), on ? 1 : 0);
  // Off, on and off again, sent while the thread is busy, end as one SwitchWaterMark(false).
  PostChange<bool>(watermark_switches_, id, on,
                   [](LiveStream& session, bool on) { session.SwitchWaterMark(on); });
}

void StreamManager::SetPreviewCallback(PLAXLsPreviewCallback callback, const void* user_data) {
  log_manager(plax::SdkLogLevel::kInfo, "stream manager set video preview cb");
  // Called directly, not posted, so that the wait for other threads' deliveries happens before
  // this returns. It works before Init as well.
  preview_.Set(callback, user_data);
}

// ---- Sound ----

void StreamManager::AddAudioSource(int type, std::string id, PLAXLsAudioSourceCallback callback,
                                   void* user_data) {
  SetAudioSourceMuted(type, std::move(id), false, callback, user_data);
}

void StreamManager::RemoveAudioSource(int type, std::string id, PLAXLsAudioSourceCallback callback,
                                      void* user_data) {
  SetAudioSourceMuted(type, std::move(id), true, callback, user_data);
}

void StreamManager::SetAudioSourceMuted(int type, std::string id, bool muted,
                                        PLAXLsAudioSourceCallback callback, void* user_data) {
  log_manager(plax::SdkLogLevel::kInfo, "stream manager %s audio source session_id:%s,type:%d",
              muted ? "remove" : "add", id.c_str(), type);
  if (!IsInit(true)) {
    if (callback) callback(type, id.c_str(), false, "", user_data);
    return;
  }
  PostToSession(
      id,
      [type, muted](LiveStream& session) {
        session.SetAudioSourcesMuted(static_cast<uint32_t>(type), muted);
      },
      [type, id, muted, callback, user_data](bool result) {
        if (!result) {
          log_manager(plax::SdkLogLevel::kError,
                      "%s audio device failed. session id:%s  not exist.audio type:%d",
                      muted ? "remove" : "add", id.c_str(), type);
        }
        if (callback) callback(type, id.c_str(), result, "", user_data);
      });
}

void StreamManager::PushVideoFrame(std::string device_id,
                                   std::shared_ptr<const plax::PicRegion> picture) {
  // Sixteen pictures may wait, counted over all devices together; the next one is dropped, not
  // queued. The budget is apart from requests_, so a flood of pictures does not cause requests to
  // be refused.
  std::shared_ptr<plax::RequestBudget::Ticket> ticket = pictures_.TryTake();
  if (!ticket) return;
  Post([this, device_id = std::move(device_id), picture = std::move(picture),
        ticket = std::move(ticket)] {
    const auto found = device_sessions_.find(device_id);
    if (found == device_sessions_.end()) return;
    // A copy, so the loop does not depend on the set staying unchanged while sessions handle the
    // picture.
    const std::set<std::string> ids = found->second;
    for (const std::string& id : ids) {
      // An id listed for a device may belong to a session deleted since; it is passed over.
      if (LiveStream* session = FindSession(id)) session->PushVideoFrame(device_id, picture);
    }
  });
}

void StreamManager::PushAudioData(int type, int sample_rate, int channels, plax::PcmView pcm) {
  std::shared_ptr<plax::RequestBudget::Ticket> ticket = sound_blocks_.TryTake();
  if (!ticket) return;
  // The view refers to the caller's samples, so they are copied before this returns. That one copy
  // then serves the sessions in turn.
  Post([this, type, sample_rate, channels, pcm = plax::Pcm(pcm.begin(), pcm.end()),
        ticket = std::move(ticket)] {
    // Sound has no routing table like device_sessions_: each session is given the block together
    // with its type.
    for (auto& [id, session] : sessions_) session->PushAudioData(type, sample_rate, channels, pcm);
  });
}

// ---- Recording ----

void StreamManager::StartRecord(std::string id, std::string path, PLAXLsRecordCallback callback,
                                const void* user_data) {
  if (!IsInit(true)) return;
  const bool posted = PostRequest(id, [this, id, path, callback, user_data] {
    log_manager(plax::SdkLogLevel::kInfo, "stream manager start record session_id:%s", id.c_str());
    // The return hands the callback over to the session, so the answer for a missing session below
    // is not given as well.
    if (LiveStream* session = FindSession(id))
      return session->StartRecord(path, callback, user_data);
    if (callback) callback(id.c_str(), false, PLAX_RECORD_NOT_FOUND, "", 0, "", user_data);
  });
  if (!posted && callback) {
    callback(id.c_str(), false, PLAX_RECORD_NOT_FOUND, "", 0, "", user_data);
  }
}

void StreamManager::StopRecord(std::string id, PLAXLsRecordCallback callback,
                               const void* user_data) {
  if (!IsInit(true)) return;
  // Sent as a request, so a pause or stop asked for earlier reaches the session before its
  // recording is stopped.
  const bool posted = PostRequest(id, [this, id, callback, user_data] {
    log_manager(plax::SdkLogLevel::kInfo, "stream manager stop record session_id:%s", id.c_str());
    if (LiveStream* session = FindSession(id)) return session->StopRecord(callback, user_data);
    if (callback) callback(id.c_str(), false, PLAX_RECORD_NOT_FOUND, "", 0, "", user_data);
  });
  if (!posted && callback) {
    // A refusal gives the same code as an unknown session, but on the caller's thread and before
    // this returns.
    callback(id.c_str(), false, PLAX_RECORD_NOT_FOUND, "", 0, "", user_data);
  }
}

}  // namespace plax_livestream
