/*
 * Takes the application from start-up through joining, talking and leaving a channel to clean-up.
 * A join asks the channel service, moves its answer to the video chat thread, makes a call through
 * the factory there, and installs that call on the voip client thread, where stops run too. The
 * request id decides whether an answer, a timeout or a leave settles a join, while the call
 * generation tells a current call from one that was left or replaced. Events return through weak
 * callbacks as JSON to the registered callback, and pictures go to the received media. Init has to
 * come before a join, since it creates the threads that the tasks are posted to.
 */
#include "sdk/channel/vchat_manager.h"

#include <fcntl.h>

#include <future>
#include <utility>

#include "base/file_beneath.h"
#include "base/file_util.h"
#include "base/json.h"
#include "base/log_file.h"
#include "base/machine/machine_id.h"
#include "base/pcm_dump.h"
#include "base/sdk_log.h"
#include "base/thread/post_task.h"
#include "base/thread/thread_id.h"
#include "base/time_util.h"
#include "base/version.h"
#include "sdk/channel/call_event_json.h"
#include "sdk/channel/channel_request.h"
#include "sdk/cloud/compat_manager.h"
#include "sdk/cloud/event_track.h"
#include "sdk/cloud/function_points.h"
#include "sdk/cloud/http_request.h"
#include "sdk/cloud/qst_manager.h"
#include "sdk/cloud/report_manager.h"
#include "sdk/cloud/session_mock_config.h"
#include "sdk/cloud/upload_manager.h"
#include "sdk/config/plax_config.h"
#include "sdk/device/audio/audio_devices.h"
#include "sdk/device/audio/audio_work_manager.h"

namespace plax {
namespace {

constexpr int kChannelRequestTimeoutMs = 5000;
constexpr auto kAudioPullPeriod = std::chrono::milliseconds(20);
constexpr int64_t kLogTrimPeriodMs = 300'000;
// Init moves a client with this os_type to uploads on request, whatever mode its settings held.
constexpr int kOsTypeWithoutUploads = 5;
// Files in the data folder that switch the PCM dumps on: for the next call, or for every call.
constexpr char kPcmDumpOnceMarker[] = "plax_pcm_dump";
// Stays in place, unlike the marker above, which StartPcmDump removes as soon as a call has used
// it.
constexpr char kPcmDumpLastingMarker[] = "plax_pcm_dump_temp";
// Readers hold a call only for a moment. One that holds it longer must not hang the clean-up: past
// this, the call ends on that reader's thread when it lets go.
constexpr auto kCallReleaseWait = std::chrono::seconds(5);

// Enough of the key to tell two apart in a log, never the key itself.
std::string mask_key(const std::string& key) {
  // A key of 8 characters or fewer is hidden whole, as four characters would be half of it or
  // more. "abcdefghij" becomes "abcd***".
  return key.size() > 8 ? key.substr(0, 4) + "***" : "***";
}

// Runs the trim on the misc thread, away from the start or the call teardown that asks for it. The
// weak closure keeps a task that is still queued from using a manager that is gone.
void post_trim(const VChatManager& manager, std::function<void()> trim) {
  ubrik::PostTask(thread_id::kMisc, manager.MakeWeakClosure(std::move(trim)));
}

// Lets go of the call that it owns when the last reader lets go of the shared handle, whichever
// thread that is: the call's teardown, with its logout, runs on the voip client thread, and then
// `on_released`. Only when that thread has already stopped does it run on the reader's.
class ReleaseOnVoipThread {
 public:
  // The state sits behind a shared pointer because a shared_ptr deleter has to be copyable: its
  // copies and the posted task must all refer to one call.
  ReleaseOnVoipThread(std::shared_ptr<CallControl> call, std::function<void()> on_released)
      : owned_(std::make_shared<Owned>(std::move(call), std::move(on_released))) {}

  // The handle is ignored: it is the same object that `owned_` holds, and deleting it here would
  // destroy the call twice.
  void operator()(CallControl* /*handle*/) {
    // The task shares `owned_` rather than holding the call, so that no copy of the task that
    // is left on this thread keeps the call alive.
    if (ubrik::ThreadMap::CurrentIdentifier() == thread_id::kVoipClient) return owned_->Release();
    // A refused post means that the task will not run, so the call has to be released right here
    // or `on_released` would not be called and Cleanup would wait in vain.
    if (!ubrik::PostTask(thread_id::kVoipClient, [owned = owned_] { owned->Release(); })) {
      log_error("{0}", "voip client thread gone, the call ends on another");
      owned_->Release();
    }
  }

 private:
  struct Owned {
    std::shared_ptr<CallControl> call;
    std::function<void()> on_released;

    // The call goes first, so that what its teardown logs and reports is done before `on_released`
    // starts the uploads and wakes a waiting Cleanup.
    void Release() {
      call.reset();
      on_released();
    }
  };
  std::shared_ptr<Owned> owned_;
};

}  // namespace

// The requests get a way to look up the call rather than the call itself, so they find whichever
// one is installed at the moment and hold none between uses.
VChatManager::VChatManager() : requests_(settings_, [this] { return call(); }) {
  PLAXConfig::GetInstance()->LoadServerSettingsFile(GetAppFilePath("server.conf"));
  PLAXSessionMockConfig::GetInstance()->Reload();
}

VChatManager::~VChatManager() {
  // Must come first: members are destroyed after this body, and a callback still admitted then
  // would touch them.
  RevokeWeakCallbacks();
}

void VChatManager::SetCallFactory(CallFactory factory) {
  const std::lock_guard lock(factory_mutex_);
  factory_ = std::move(factory);
}

// The copy keeps the call alive after DoStopVoip has taken it out. Hold it briefly, since the
// teardown and a running Cleanup wait for the last copy to go.
std::shared_ptr<CallControl> VChatManager::call() const {
  const std::lock_guard lock(call_mutex_);
  return call_;
}

// Call and generation change under one lock, because HasCall reads them as a pair and must not
// match a new call with an old generation.
void VChatManager::set_call(std::shared_ptr<CallControl> call, uint64_t generation) {
  const std::lock_guard lock(call_mutex_);
  call_ = std::move(call);
  installed_generation_ = generation;
}

// A call that was left no longer counts, even before its stop has run. With generation 3
// installed, LeaveChannel sets the left generation to 3; 3 > 3 is false, so the next join may
// begin at once.
bool VChatManager::HasCall() const {
  const std::lock_guard lock(call_mutex_);
  return call_ && installed_generation_ > left_generation_;
}

// ---- Start-up and clean-up ----

void VChatManager::Init(const std::string& app_key, const std::string& init_json) {
  const auto config = PLAXConfig::GetInstance();
  config->UpdateClient([&](ClientSettings& client) { client.app_key = app_key; });
  StartLog();
  config->InitFromJson(init_json);

  log_info("{0}", "engine build time " PLAX_BUILD_TIME ", git " PLAX_GIT_ID
                  "\nplax build time " PLAX_BUILD_TIME ", git " PLAX_GIT_ID);
  log_info("{0} {1}", "app key", mask_key(app_key));
  log_info("{0} {1}", "dev id:", GetDeviceId());

  // A second Init without a Cleanup between keeps the running threads. They have to exist before
  // the trim below is posted to one of them.
  if (!main_thread_) {
    main_thread_ = std::make_unique<MainThread>();
    main_thread_->StartWithLoop();
    main_thread_->CreateWorkThreads();
  }

  EventTrackStatistic::GetInstance()->Reset(settings_.audio_mute);
  // What runs until the application chooses otherwise.
  TrackAudioProcessing({});
  // This is a copy, so the change of upload mode below is made twice: in the shared settings and
  // here, where the next check reads it.
  ClientSettings client = config->client();
  CompatMng::GetInstance()->Init(CompatMng::BuildDeviceDescription(), client.data_folder);
  if (client.os_type == kOsTypeWithoutUploads) {
    config->UpdateClient(
        [](ClientSettings& settings) { settings.upload_mode = UploadMode::kOnRequest; });
    client.upload_mode = UploadMode::kOnRequest;
  }
  if (client.upload_mode != UploadMode::kNone) QstManager::GetInstance()->FetchUploadHost();
  post_trim(*this, [this] { TrimLogFiles(); });
  const auto reports = ReportMng::GetInstance();
  // The report of a login that timed out measures the way to the relays.
  reports->SetNetDetector(
      [this, flag = GetWeakFlag()](const std::string& address, const std::string& parameters,
                                   std::function<void(const std::string& result)> done) {
        // The detector outlives this call and may be asked when the manager is gone. It then
        // answers with an empty result, so that the waiting report still goes on.
        const ubrik::WeakFlag::Use use(flag);
        if (!use) return done("");
        detection_.NetDetect(
            PLAX_DETECT_RELAY, address, "", parameters,
            [done](const NetDetectResult&, const std::string& result) { done(result); }, nullptr,
            nullptr);
      });
  reports->ReportCrashDump();
  reports->ReportDeviceInfo();
}

void VChatManager::StartLog() {
  const ClientSettings client = PLAXConfig::GetInstance()->client();
  const auto level = static_cast<SdkLogLevel>(client.log_level);
  LogFile& log = ubrik::DefaultLogFile();
  log.Configure(client.data_folder, "plax_vchat.log", level);
  log.Init();
  log_info("----------------------{0} <{1}> {2}----------------------", "plax start",
           client.os_type, kSdkVersion);
  const bool detailed = level == SdkLogLevel::kDetail;
  const auto logs = LogPlaxMng::GetInstance();
  logs->GetLog(kLogSlotCallEx, client.data_folder, "plax_vchat_ex", detailed);
  logs->GetLog(kLogSlotProfiles, client.data_folder, "plax_chat_profiles", detailed);
  logs->GetLog(kLogSlotEngine, client.data_folder, "plax_chat_session_ex", detailed);
}

void VChatManager::TrimLogFiles() {
  const int64_t now_ms = time_ms_ftime();
  // Zero means that no trim has run yet, so the first one passes. After a trim at 1,000,000 ms,
  // one at 1,300,000 is skipped, the difference being exactly the period, and one at 1,300,001
  // runs.
  if (now_ms - last_log_trim_ms_ <= kLogTrimPeriodMs && last_log_trim_ms_ != 0) return;
  last_log_trim_ms_ = now_ms;
  ubrik::DefaultLogFile().Init();
  for (const int slot : {kLogSlotCallEx, kLogSlotEngine, kLogSlotProfiles}) {
    if (const auto file = LogPlaxMng::FindLog(slot)) file->Init();
  }
}

// Blocks until the voip client thread has run the stop, so it must not be called on that thread,
// which would wait for itself.
void VChatManager::Cleanup() {
  log_info("{0}", "plax cleanup");
  log_info("{0}", "plax device cleanup ok");
  channel_request_id_ = 0;
  // The call goes first, while the threads and logs that it uses are still there. A reader that
  // still holds it lets go soon, and the call is then released on the voip client thread.
  std::promise<std::shared_future<void>> stopped;
  // `stopped` can be captured by reference because this function does not go on before the task
  // has set it. Two waits are nested: the outer future says that the stop ran, the inner one that
  // the call is really gone. The inner one is invalid when no call was ever installed, and is then
  // skipped.
  if (ubrik::PostTask(thread_id::kVoipClient, [this, &stopped] {
        // Marks every call so far as left, so that a failed connect reported during the teardown
        // does not ask for yet another leave.
        left_generation_ = call_generation_.load();
        DoStopVoip();
        stopped.set_value(call_released_);
      })) {
    if (const std::shared_future<void> released = stopped.get_future().get(); released.valid()) {
      if (released.wait_for(kCallReleaseWait) != std::future_status::ready) {
        log_error("{0}", "a reader still holds the call; it ends when the reader lets go");
      }
    }
  }
  // DoStopVoip has done this already, unless the post failed because the thread was not running.
  received_media_.AcceptVideoFrames(false);
  if (main_thread_) {
    main_thread_->StopWorkThreads();
    main_thread_->Stop();
    main_thread_.reset();
  }
  // Only after the threads have stopped. A change whose task was dropped with its thread would
  // otherwise still count as waiting, and after the next Init newer values would replace it
  // without being sent.
  requests_.ForgetWaitingChanges();
  waiting_stop_.Clear();
  waiting_start_.Clear();
  received_media_.Reset();
  detection_.Release();
  log_info("----------------------plax end----------------------");
}

// ---- Joining ----

int VChatManager::NextRequestId() {
  // The mask keeps ids positive when the counter wraps, and 0 is passed over because it stands for
  // "no request".
  for (;;) {
    const int id = (last_request_id_.fetch_add(1) + 1) & 0x7fffffff;
    if (id != 0) return id;
  }
}

// Claims the end of a request for one caller. Answer, timeout and leave may race: if the timeout
// of request 7 swaps 7 for 0, the answer to 7 finds 0, gets false and must do nothing more.
bool VChatManager::FinishRequest(int request_id) {
  return channel_request_id_.compare_exchange_strong(request_id, 0);
}

// An early check that claims nothing. Two joins may both pass it, and the compare-exchange in
// JoinChannel then lets one through.
bool VChatManager::MayStartCall() const {
  if (HasCall()) {
    log_info("{0}", "voip exist");
    return false;
  }
  if (channel_request_id_ != 0) {
    log_info("{0}", "voip request exist");
    return false;
  }
  return true;
}

// True means that a request is under way, with its outcome still to come through `info.callback`.
// After false the callback is not called, so the return value is the only sign of failure.
bool VChatManager::JoinChannel(const std::string& checksum, VideoChatInfo info) {
  if (!MayStartCall()) return false;

  // A stored answer in place of the service, for tests of the host program.
  if (const std::string stored = ReadAppFile("channel.txt"); !stored.empty()) {
    if (const auto answer = json::parse_object(stored)) {
      info.bypass_rtmp = json::get<bool>(*answer, "support_bypass_rtmp");
      info.rtmp_url = json::get<std::string>(*answer, "bypass_rtmp_url");
      info.bypass_is_host = json::get<bool>(*answer, "bypass_is_host");
      info.source = json::get<int>(*answer, "app_type");
    }
    const int id = NextRequestId();
    int idle = 0;
    if (!channel_request_id_.compare_exchange_strong(idle, id)) return false;
    // From here the stored text takes the same path as a real answer with status 200, including
    // the checks in ReadChannelAnswer.
    OnChannelInfoResponse(std::move(info), id, true, 200, stored);
    return true;
  }

  log_info("start channel {0}", info.channel_name);
  info.request_time = time_ms_ftime();
  const ClientSettings client = PLAXConfig::GetInstance()->client();
  const std::string service_url = PLAXConfig::GetInstance()->GetServerUrl(ServerKind::kChannel);
  if (service_url.empty()) {
    log_info("request channel url empty");
    return false;
  }
  const std::string url = MakeChannelRequestUrl(service_url, info,
                                                {.app_key = client.app_key,
                                                 .checksum = checksum,
                                                 .device_id = GetDeviceId(),
                                                 .now_s = info.request_time / 1000});

  const int id = NextRequestId();
  int idle = 0;
  // Takes the request slot if it is still free. This has to happen before the request is sent, as
  // an answer whose id is not in the slot is thrown away.
  if (!channel_request_id_.compare_exchange_strong(idle, id)) {
    log_info("{0}", "voip request exist");
    return false;
  }
  // Takes a copy of `info`, because the timeout task below needs one of its own and may move the
  // original.
  HttpRequest(url, "", MakeWeakCallback(&VChatManager::OnChannelInfoResponse, this, info, id))
      .AsPost(kFormContentType)
      .SetTimeout(kChannelRequestTimeoutMs)
      .Post();
  // This task is not cancelled when an answer arrives. It then finds the request finished and
  // returns without an event.
  ubrik::PostDelayedTask(
      thread_id::kVideoChat,
      MakeWeakCallback(&VChatManager::OnChannelRequestTimeout, this, std::move(info), id),
      kChannelRequestTimeout);
  return true;
}

// On success the id stays claimed until OnChannelInfoReady runs on the video chat thread, so a
// leave or a timeout in between still stops the join. On failure the request is finished here, and
// its error is posted.
void VChatManager::OnChannelInfoResponse(VideoChatInfo info, int request_id, bool ok, int code,
                                         const std::string& body) {
  if (request_id != channel_request_id_) {
    log_info("request_id err!");
    return;
  }
  log_info("{0} {1}", "request channel info", request_id);
  const int status = ReadChannelAnswer(ok, code, body, info);
  if (status == PLAX_JOIN_OK) {
    ubrik::PostTask(thread_id::kVideoChat, MakeWeakCallback(&VChatManager::OnChannelInfoReady, this,
                                                            std::move(info), request_id));
    return;
  }
  if (!FinishRequest(request_id) || !info.callback) return;
  // On the event thread like every other event, where the application may not end the library.
  ubrik::PostTask(thread_id::kVideoChat, [callback = info.callback, user_data = info.user_data,
                                          error = call_event::Error(status, PLAX_ERROR_CHANNEL)] {
    callback(error.c_str(), user_data);
  });
}

void VChatManager::OnChannelRequestTimeout(VideoChatInfo info, int request_id) {
  if (!FinishRequest(request_id)) return;
  log_error("request channel timeout, no cb!!");
  if (info.callback) {
    info.callback(call_event::Error(PLAX_JOIN_TIMEOUT, PLAX_ERROR_CHANNEL).c_str(), info.user_data);
  }
}

void VChatManager::OnChannelInfoReady(VideoChatInfo info, int request_id) {
  // Frees the slot before StartClient, whose own MayStartCall would otherwise refuse because of
  // this very request.
  if (!FinishRequest(request_id)) return;  // Left, or a newer request.
  // Kept apart because `info` is moved into StartClient, which can fail before it has registered
  // the callback for SendEvent.
  const PLAXEventCallback callback = info.callback;
  const void* user_data = info.user_data;
  if (!StartClient(std::move(info)) && callback) {
    callback(call_event::Error(PLAX_CHAT_START_FAILED, PLAX_ERROR_LOCAL).c_str(), user_data);
  }
}

// ---- Starting ----

void VChatManager::ApplyTestFiles(VideoChatInfo& info) const {
  // Each file that is not empty overrides one part of the service's answer. The address replaces
  // the whole relay list rather than joining it, so no other relay is used as a fallback.
  if (std::string turn = ReadAppFile("turn.txt"); !turn.empty()) {
    info.turn_list = {{std::move(turn)}};
  }
  if (std::string proxy = ReadAppFile("proxy.txt"); !proxy.empty()) {
    info.proxy_list = {std::move(proxy)};
  }
  if (const auto test = json::parse_object(ReadAppFile("plax_test.txt"))) {
    if (const auto encoder = json::find_exact<int>(*test, "audio_parameter_enc")) {
      info.audio_parameter_enc = *encoder;
    }
  }
}

// True means that the start was handed to the voip client thread, not that the call is up: the
// connect event tells that later.
bool VChatManager::StartClient(VideoChatInfo info) {
  if (!MayStartCall()) return false;
  if (info.cid == 0) {
    log_info("{0}", "channel_id empty");
    return false;
  }
  ApplyTestFiles(info);
  if (info.turn_list.empty()) {
    // No relay would be asked, and neither "login" nor "error" would ever come.
    log_error("{0}", "no relay address");
    return false;
  }

  const ClientSettings client = PLAXConfig::GetInstance()->client();
  info.start_time = time_ms_ftime();
  const auto audio = AudioWorkMng::GetInstance();
  audio->send_mixer().Clear();
  audio->SelectCustomAudio(info.custom_audio);
  {
    // The callback is registered before the call is made, so that the call's first event already
    // finds it.
    const std::lock_guard lock(event_mutex_);
    event_callback_ = info.callback;
    event_user_data_ = info.user_data;
  }
  settings_.chat_mode = info.chat_mode == PLAX_CHAT_VIDEO ? PLAX_CHAT_VIDEO : PLAX_CHAT_AUDIO;
  log_info("-------new chat {0}, ver {1}", static_cast<uint64_t>(info.cid), kSdkVersion);
  LogLine(kLogSlotCallEx, SdkLogLevel::kInfo)
      .Printf("-------new chat %lld", static_cast<long long>(info.cid));

  info.tarsel_sdk = client.tarsel_sdk;
  if (info.tarsel_sdk && info.keep_calling) {
    EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kAlwaysKeepCalling);
  }
  info.rotate_remote_video = settings_.rotate_remote_video;
  info.frame_scale_type = settings_.frame_scale_type;
  info.viewer_mode = settings_.viewer_mode;
  log_info(
      "{0} mode={1}{2}{3}, {4}, channel={5}, client_id={6}, bypasslive-{7} host-{8} "
      "rtmprecord-{9}, participant_mode {10}",
      "StartVoip", static_cast<int>(info.chat_mode), info.viewer_mode ? " viewer" : "",
      settings_.audio_mute ? " muted" : "", info.meeting_mode ? "meeting" : "p2pmode",
      static_cast<uint64_t>(info.cid), static_cast<uint64_t>(info.uid), info.bypass_rtmp,
      info.bypass_is_host, info.rtmp_record, info.split_mode);

  // A call between two, or one with `rts_flag`, publishes and subscribes by itself whatever the
  // client settings say. It also gets no pub/sub events, as the application has nothing to decide.
  const bool forced = info.rts_flag || !info.meeting_mode;
  // Drawn before the events are made, since they carry it. It is higher than any generation left
  // so far, and it makes a start that still waits with a lower one give up in DoStartVoip.
  const uint64_t generation = ++call_generation_;
  CallFactory factory;
  {
    // Copied so that the factory runs without the lock, which SetCallFactory needs too.
    const std::lock_guard lock(factory_mutex_);
    factory = factory_;
  }
  std::shared_ptr<CallControl> call =
      factory ? factory(info, client.proxy, client.data_folder, MakeCallEvents(generation, !forced))
              : nullptr;
  if (!call) {
    log_error("{0}", "no call could be made");
    return false;
  }
  if (forced) {
    log_info("[PubSub]force auto pub, auto sub, rts {0}", info.rts_flag);
    call->SetAutoPubSubVideo(true, true);
    call->SetAutoSubAudio(true);
  } else {
    call->SetAutoPubSubVideo(client.auto_publish_video, client.auto_subscribe);
    call->SetAutoSubAudio(client.auto_subscribe);
  }
  // A leave, a join and a leave must run as stop, start, stop. A stop sent after this start may
  // therefore not be merged into one that still waits ahead of it; LeaveChannel does the same for
  // starts.
  waiting_stop_.Separate(kCallStepKey);
  // Starts as true because the lambda below sets it only when there is a task to post.
  bool posted = true;
  waiting_start_.Send(
      kCallStepKey, StartingCall{std::move(call), generation},
      [&](std::function<void()> task) { return posted = PostToCallThread(std::move(task)); },
      [this](StartingCall start) { DoStartVoip(std::move(start.call), start.generation); });
  if (!posted) {
    log_error("{0}", "voip client thread not running");
    return false;
  }
  CompatMng::GetInstance()->CheckRefresh();
  return true;
}

bool VChatManager::PostToCallThread(std::function<void()> task) {
  return ubrik::PostTask(thread_id::kVoipClient, MakeWeakClosure(std::move(task)));
}

void VChatManager::DoStartVoip(std::shared_ptr<CallControl> owned, uint64_t generation) {
  // The old call is taken out first, as the handle, the timer and `call_released_` are all
  // replaced below.
  DoStopVoip();
  if (generation != call_generation_) return;  // A newer start is queued behind this one.
  // Each tick looks the call up afresh. Capturing it in the timer would keep it alive after a
  // stop, and a tick without a call does nothing.
  audio_pull_timer_.Start(kAudioPullPeriod, MakeWeakClosure([this] {
                            if (const auto running = this->call()) {
                              received_media_.PullAudio(*running);
                            }
                          }));
  // Shared because std::function needs a copyable closure and a promise can only be moved.
  auto released = std::make_shared<std::promise<void>>();
  call_released_ = released->get_future().share();
  // The promise is set last, so a Cleanup that waits on it goes on after FinishStopVoip. It is set
  // even if the manager is gone and `finish` does nothing.
  auto on_released = [released, finish = MakeWeakClosure([this] { FinishStopVoip(); })] {
    finish();
    released->set_value();
  };
  // Read before `owned` is moved: inside the constructor call below, the move could be evaluated
  // first and leave a null handle.
  CallControl* const handle = owned.get();
  const std::shared_ptr<CallControl> call(
      handle, ReleaseOnVoipThread(std::move(owned), std::move(on_released)));
  // Installed and accepting pictures before CreateEngine, so that what the engine triggers already
  // finds the call, and early pictures are not refused.
  set_call(call, generation);
  received_media_.AcceptVideoFrames(true);

  ReportMng::GetInstance()->SetSessionInfo(call->uid(), call->channel_id());
  FuncPtStatistic::GetInstance()->Start();
  AudioWorkMng::GetInstance()->ReinitializeProcessing();
  call->CreateEngine();
  // Read from the settings now rather than taken from `info`, so a switch that was changed while
  // the start was waiting still counts.
  call->SetAudience(settings_.viewer_mode);
  call->SetAudioMute(settings_.audio_mute);
  StartPcmDump(call->channel_id());
}

void VChatManager::StartPcmDump(uint64_t channel_id) const {
  const std::string folder = PLAXConfig::GetInstance()->client().data_folder;
  // A marker is a regular file: a link or a FIFO in its place switches nothing on and stays.
  const bool once = static_cast<bool>(OpenFileBeneath(folder, kPcmDumpOnceMarker, O_RDONLY));
  if (!once && !OpenFileBeneath(folder, kPcmDumpLastingMarker, O_RDONLY)) return;
  if (once) {
    log_info("{0} del flag {1}", "pcm dump set", RemoveFileBeneath(folder, kPcmDumpOnceMarker));
  }
  // The plug-in writes the dumps by name, so it is only given a real dump folder of the user alone.
  if (!ClearPcmDumpFolder()) return;
  // The call's dumps share a prefix made of the dump folder and the channel: for channel 42 it
  // ends in "/42_".
  AudioWorkMng::GetInstance()->SetPcmDump(folder + kPcmDumpFolderName + '/' +
                                          std::to_string(channel_id) + '_');
}

// ---- Leaving ----

void VChatManager::LeaveChannel() {
  log_info("{0}", "stopvoip");
  // Cancels a join that still waits for its answer: FinishRequest no longer matches its id, so
  // neither the answer nor the timeout starts a call or sends an event.
  channel_request_id_ = 0;
  // Every call asked so far is being left, also one that a start still waiting on the call's
  // thread installs after the stop of an earlier leave: neither it nor its events stand in the way
  // of the next join. A later start has a later generation.
  left_generation_ = call_generation_.load();
  if (call()) AudioWorkMng::GetInstance()->ReinitializeProcessing();
  waiting_start_.Separate(kCallStepKey);
  waiting_stop_.Send(
      kCallStepKey, std::monostate{},
      [this](std::function<void()> task) { return PostToCallThread(std::move(task)); },
      [this](std::monostate) { DoStopVoip(); });
}

// Runs on the voip client thread for a leave, before each start and in Cleanup. Without a call it
// reports nothing and only resets the timer, the pictures and the dump.
void VChatManager::DoStopVoip() {
  audio_pull_timer_.Stop();
  std::shared_ptr<CallControl> released;
  {
    const std::lock_guard lock(call_mutex_);
    // Taken out under the lock but let go outside it. The teardown can send events, and an
    // application that calls back into HasCall from one would block on this mutex.
    released.swap(call_);
  }
  received_media_.AcceptVideoFrames(false);
  if (released) {
    const auto tracking = EventTrackStatistic::GetInstance();
    ReportMng::GetInstance()->PostFuncStatisticInfo(tracking->ToJson());
    tracking->Reset(settings_.audio_mute);
    // Needs the call, so it has to come before the release below.
    ReportMng::GetInstance()->ReportConnectInfo(released->GetConnectCommonInfo());
    FuncPtStatistic::GetInstance()->Stop();
    // Mostly the last holder, and the call ends here; else when the last reader lets go.
    released.reset();
  }
  AudioWorkMng::GetInstance()->SetPcmDump("");
}

// Runs once the call is gone, so that the log to upload also holds its logout.
void VChatManager::FinishStopVoip() {
  if (PLAXConfig::GetInstance()->client().upload_mode == UploadMode::kAfterEachCall) {
    UploadMng::GetInstance()->UploadPendingLog();
  }
  post_trim(*this, [this] { TrimLogFiles(); });
  ReportMng::GetInstance()->ReportCrashDump();
}

// ---- Events ----

void VChatManager::SendEvent(const std::string& json) const {
  PLAXEventCallback callback;
  const void* user_data;
  {
    // Copied so that the callback runs without the lock: an application may react with something
    // that registers a new callback under the same mutex. The text passed on lasts only until the
    // callback returns.
    const std::lock_guard lock(event_mutex_);
    callback = event_callback_;
    user_data = event_user_data_;
  }
  if (callback) callback(json.c_str(), user_data);
}

void VChatManager::OnConnect(uint64_t generation, const ConnectResult& result) {
  log_info("{0}={1}", "vchat connect code", result.code);
  SendEvent(call_event::Connect(result));
  // The checks follow the event because the application may leave or join again inside it. If
  // generation 3 fails after a start drew 4, or while a new request is pending, leaving would end
  // the newer attempt.
  if (result.code == PLAX_JOIN_OK) return;
  if (generation <= left_generation_) {
    log_info("{0}", "stopping return");
    return;
  }
  // A late failure of an earlier call must not end the one that replaced it.
  if (generation == call_generation_ && channel_request_id_ == 0) LeaveChannel();
}

// The handlers are weak because a reader can hold the call longer than the manager lives. Only the
// connect handler carries the generation, as it is the one that may end a call.
CallEvents VChatManager::MakeCallEvents(uint64_t generation, bool with_pub_sub) {
  CallEvents events;
  events.on_connect = MakeWeakCallback(&VChatManager::OnConnect, this, generation);
  events.on_logout = MakeWeakClosure([this](const LogoutInfo& info) {
    log_info("{0} send_bytes:{1}, recv_bytes:{2}, time:{3}", "vchat logout", info.bytes_sent,
             info.bytes_received, info.duration_ms);
    SendEvent(call_event::Logout(info));
  });
  events.on_bypass_live_state = MakeWeakClosure([this](int code) {
    log_info("{0} {1}", "client live code cb", code);
    SendEvent(call_event::LiveState(code));
  });
  events.on_net_state = MakeWeakClosure([this](uint64_t uid, int status) {
    LogLine(kLogSlotCallEx, SdkLogLevel::kInfo)
        .Printf("%s uid:%llu, stat=%d", "net state", static_cast<unsigned long long>(uid), status);
    SendEvent(call_event::NetState(uid, status));
  });
  if (with_pub_sub) {
    events.on_pub_sub_notify = MakeWeakClosure(
        [this](PLAXChatPubSubNotifyType type, uint64_t uid, int code, const std::string& data) {
          log_info("pubsub notify {0}: uid {1} code{2}", static_cast<int>(type), uid, code);
          SendEvent(call_event::PubSubNotify(type, uid, code, data));
        });
  }
  events.on_people_change = MakeWeakClosure([this](uint64_t uid, PLAXChatMemberStatus status) {
    log_info("{0} id={1}, type={2}", "people change", uid, static_cast<int>(status));
    SendEvent(call_event::PeopleChange(uid, status));
  });
  events.on_control_notify = MakeWeakClosure([this](uint64_t uid, const VoipNotifyInfo& info) {
    SendEvent(call_event::ControlNotify(uid, info));
  });
  events.on_static_info = MakeWeakClosure(
      [this](const VoipStaticInfo& info) { SendEvent(call_event::StaticInfo(info)); });
  events.on_volume =
      MakeWeakClosure([this](const std::map<uint64_t, int>& member_levels, int own_level) {
        SendEvent(call_event::AudioVolume(own_level, member_levels));
      });
  events.on_mp4_start = MakeWeakClosure([this](const VoipClientMp4StatusInfo& info) {
    log_info("{0} {1} time: {2}, {3}", "mp4 start", info.uid, info.time_ms, info.file);
    SendEvent(call_event::Mp4Start(info));
  });
  events.on_mp4_close = MakeWeakClosure([this](const VoipClientMp4StatusInfo& info) {
    log_info("{0} {1} code: {2}, durantion: {3}, {4}", "mp4 close", info.uid, info.code,
             info.time_ms, info.file);
    SendEvent(call_event::Mp4Close(info));
  });
  events.on_audio_record_start = MakeWeakClosure([this](const std::string& file, int64_t time) {
    log_info("{0} time: {1}, {2}", "audio record start", time, file);
    SendEvent(call_event::AudioRecordStart(file, time));
  });
  events.on_audio_record_close = MakeWeakClosure([this](const std::string& file,
                                                        int64_t duration_ms, int code) {
    log_info("{0} code: {1}, durantion: {2}, {3}", "audio record close", code, duration_ms, file);
    SendEvent(call_event::AudioRecordClose(file, duration_ms, code));
  });
  events.on_video_frame = MakeWeakClosure([this](std::shared_ptr<const RecVideoInfo> frame) {
    received_media_.OnVideoFrame(std::move(frame));
  });
  // Asks at the time of use, so a video callback registered during the call takes effect without a
  // new one.
  events.wants_undecoded_video =
      MakeWeakClosure([this] { return received_media_.wants_undecoded_video(); });
  return events;
}

// ---- Media and switches ----

bool VChatManager::OnCaptureVideo(const std::shared_ptr<const PicRegion>& picture, bool custom) {
  const auto running = call();
  if (!running || running->custom_video() != custom) return false;
  running->OnCaptureVideoFrame(picture);
  return true;
}

}  // namespace plax
