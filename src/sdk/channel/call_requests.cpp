#include "sdk/channel/call_requests.h"

#include <optional>

#include "base/json.h"
#include "base/sdk_log.h"
#include "base/thread/post_task.h"
#include "base/thread/thread_id.h"
#include "sdk/channel/call_control.h"
#include "sdk/cloud/event_track.h"
#include "sdk/cloud/function_points.h"
#include "sdk/cloud/http_request.h"
#include "sdk/config/plax_config.h"
#include "sdk/device/audio/audio_work_manager.h"

namespace plax {
namespace {

constexpr int kMainPictureCommand = 10001;
constexpr int kMainPictureTimeoutMs = 5000;

void answer_here(PLAXCallback callback, const void* user_data, bool result, int code,
                 const char* json = nullptr) {
  if (callback) callback(result, code, json, user_data);
}

void answer_setting(PLAXCallback callback, const void* user_data, bool ok) {
  AnswerOnEventThread(callback, user_data, ok, ok ? 0 : PLAX_CHAT_INVALID_REQUEST);
}

void answer_record(PLAXRecordCallback callback, const void* user_data, int code,
                   const std::string& file) {
  if (!callback) return;
  ubrik::PostTask(thread_id::kVideoChat, [=] {
    callback(code == PLAX_RECORD_STARTED, code, file.c_str(), 0, "", user_data);
  });
}

void answer_nothing_to_stop(PLAXRecordCallback callback, const void* user_data) {
  if (!callback) return;
  ubrik::PostTask(thread_id::kVideoChat,
                  [=] { callback(false, PLAX_RECORD_NOT_FOUND, nullptr, 0, nullptr, user_data); });
}

RecordStopCallback stop_answer(PLAXRecordCallback callback, const void* user_data) {
  if (!callback) return {};
  return [=](int code, const std::string& file, int64_t duration_ms) {
    callback(code == PLAX_RECORD_CLOSED, code, file.c_str(), duration_ms, "", user_data);
  };
}

// The member that an MP4 request names: "id", else the account "uid"; 0 is oneself. Nothing for
// an account that nobody has.
std::optional<uint64_t> recorded_member(const CallControl& call, const Json::Value& request) {
  uint64_t uid = json::get<uint64_t>(request, "id");
  if (uid == 0) {
    const std::string account = json::find_exact<std::string>(request, "uid").value_or("");
    if (!account.empty()) {
      uid = call.GetUidByAccount(account);
      if (uid == 0) return std::nullopt;
    }
  }
  return uid == call.uid() ? 0 : uid;
}

PubSubResultCallback pub_sub_answer(PLAXCallback callback, const void* user_data) {
  return [=](PLAXChatPubSubNotifyType type, uint64_t uid, int code, const std::string&) {
    if (!callback) return;
    std::string text;
    if (type == PLAX_NOTIFY_SUBSCRIBE_VIDEO && uid != 0) {
      Json::Value body;
      body["id"] = Json::Int64(static_cast<int64_t>(uid));
      text = json::compact(body);
    }
    callback(code == PLAX_PUBSUB_ACCEPTED, code, text.c_str(), user_data);
  };
}

// The code of the room server's answer: its "code", or the HTTP status for a body that is no
// JSON object.
int main_picture_code(int http_code, const std::string& body) {
  const std::optional<Json::Value> answer = json::parse_object(body);
  return answer ? json::get<int>(*answer, "code") : http_code;
}

int crop_detail(int type) {
  switch (type) {
    case PLAX_CROP_1_1:
      return 3;
    case PLAX_CROP_4_3:
      return 2;
    case PLAX_CROP_16_9:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

void AnswerOnEventThread(PLAXCallback callback, const void* user_data, bool result, int code,
                         const char* json) {
  if (!callback) return;
  std::optional<std::string> text;
  if (json) text = json;
  ubrik::PostTask(thread_id::kVideoChat,
                  [=] { callback(result, code, text ? text->c_str() : nullptr, user_data); });
}

CallRequests::CallRequests(KeptSettings& settings, CallGetter call)
    : settings_(settings), call_(std::move(call)) {}

void CallRequests::ForgetWaitingChanges() {
  voip_mode_.Take();
  viewer_mode_.Take();
  rotate_remote_video_.Take();
  frame_scale_type_.Take();
  audio_mute_.Take();
  trace_log_.Take();
  camera_started_.Take();
}

void CallRequests::OnCallThread(std::function<void(CallControl* call)> work) {
  std::shared_ptr<RequestBudget::Ticket> ticket = budget_.TryTake();
  if (!ticket) {
    if (refused_.fetch_add(1) == 0) {
      log_error("{0} requests wait for the call, more are refused", kMaxWaitingRequests);
    }
    ubrik::PostTask(thread_id::kVideoChat,
                    MakeWeakClosure([work = std::move(work)] { work(nullptr); }));
    return;
  }
  // The flood is over once nothing else waits.
  if (budget_.waiting() == 1) {
    if (const int64_t refused = refused_.exchange(0))
      log_info("{0} requests were refused", refused);
  }
  // The ticket goes with the task, whether it runs or is dropped.
  ubrik::PostTask(thread_id::kVoipClient,
                  MakeWeakClosure([this, work = std::move(work), ticket = std::move(ticket)] {
                    const std::shared_ptr<CallControl> call = call_();
                    work(call.get());
                  }));
}

template <typename T>
void CallRequests::OfferChange(LatestChange<T>& change, T value,
                               std::function<void(T value, CallControl* call)> apply, int thread) {
  if (!change.Offer(value)) return;
  const bool posted =
      ubrik::PostTask(thread, MakeWeakClosure([this, &change, apply = std::move(apply)] {
                        const T latest = change.Take();
                        const std::shared_ptr<CallControl> call = call_();
                        apply(latest, call.get());
                      }));
  if (!posted) change.Take();
}

void CallRequests::SetVoipMode(int mode) {
  log_info("SetVoipMode mode={0}", mode);
  OfferChange<int>(voip_mode_, mode, [this](int mode, CallControl* call) {
    EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kSwitchP2pType);
    if (!call) return;
    const bool video = mode == PLAX_CHAT_VIDEO;
    settings_.chat_mode = video ? PLAX_CHAT_VIDEO : PLAX_CHAT_AUDIO;
    call->SetVoipMode(video ? CallMode::kVideo : CallMode::kAudio);
  });
}

void CallRequests::SetViewerMode(bool viewer) {
  log_info("{0} viewer={1}", "SetViewerMode", viewer ? 1 : 0);
  settings_.viewer_mode = viewer;
  OfferChange<bool>(viewer_mode_, viewer, [this](bool, CallControl* call) {
    if (!call) return;
    const bool stored = settings_.viewer_mode;
    log_info("do-{0} viewer={1}", "SetViewerMode", stored ? 1 : 0);
    call->SetAudience(stored);
  });
}

void CallRequests::SetRotateRemoteVideo(bool rotate) {
  log_info("SetRotateRemoteVideo rotate={0}", rotate ? 1 : 0);
  OfferChange<bool>(rotate_remote_video_, rotate, [this](bool rotate, CallControl* call) {
    settings_.rotate_remote_video = rotate;
    if (call) call->SetAutoRotateRemoteVideo(rotate);
  });
}

void CallRequests::SetVideoFrameScaleType(int type) {
  log_info("SetVideoFrameScaleType {0}", type);
  OfferChange<int>(frame_scale_type_, type, [this](int type, CallControl* call) {
    settings_.frame_scale_type = type;
    EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kVideoCrop, 1, crop_detail(type));
    if (call) call->SetVideoFrameDestScaleType(type);
  });
}

void CallRequests::SetAudioMute(bool mute) {
  log_info("set audio mute {0}", mute);
  EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kSelfMute, mute ? 1 : 0);
  FuncPtStatistic::GetInstance()->OnFuncPoint(FunctionPoint::kSelfMute, mute ? 1 : 0);
  settings_.audio_mute = mute;
  OfferChange<bool>(
      audio_mute_, mute,
      [](bool mute, CallControl* call) {
        if (call) call->SetAudioMute(mute);
      },
      thread_id::kVideoChat);
}

void CallRequests::EnableTraceLog(bool enable) {
  log_info("[api]enable trace log:{0}", enable);
  // The call's settings and engine belong to its own thread, which may be making the engine now.
  OfferChange<bool>(trace_log_, enable, [](bool enable, CallControl* call) {
    if (call) call->SetTraceLog(enable);
  });
}

void CallRequests::SetCameraStarted(bool started) {
  OfferChange<bool>(camera_started_, started, [](bool started, CallControl* call) {
    if (call) call->SetCameraStarted(started);
  });
}

void CallRequests::Relogin(PLAXCallback callback, const void* user_data) {
  log_info("{0}", "relogin");
  OnCallThread([=](CallControl* call) {
    const bool result = call && call->ReloginClientSession();
    AnswerOnEventThread(callback, user_data, result, result ? 200 : 0);
  });
}

void CallRequests::SetCustomData(bool custom_audio, bool custom_video, PLAXCallback callback,
                                 const void* user_data) {
  OnCallThread([=](CallControl* call) {
    if (call) {
      log_info("{0} audio={1}, video={2}", "set vchat custom", custom_audio ? 1 : 0,
               custom_video ? 1 : 0);
      call->SetCustomAudio(custom_audio);
      call->SetCustomVideo(custom_video);
      FuncPtStatistic::GetInstance()->OnFuncPoint(FunctionPoint::kCustomAudio, custom_audio);
      AudioWorkMng::GetInstance()->SelectCustomAudio(custom_audio);
    }
    answer_setting(callback, user_data, call != nullptr);
  });
}

void CallRequests::SetVideoQuality(int quality, PLAXCallback callback, const void* user_data) {
  OnCallThread([=](CallControl* call) {
    answer_setting(callback, user_data, call && call->SetVideoQuality(quality));
  });
}

void CallRequests::SetVideoBitrate(int bps, PLAXCallback callback, const void* user_data) {
  OnCallThread([=](CallControl* call) {
    answer_setting(callback, user_data, call && call->SetVideoBitrate(bps));
  });
}

void CallRequests::SetFrameRate(int code, PLAXCallback callback, const void* user_data) {
  OnCallThread([=](CallControl* call) {
    if (call) call->SetVideoFrameRate(code);
    answer_setting(callback, user_data, call != nullptr);
  });
}

void CallRequests::SetVideoEncodeType(int mode, PLAXCallback callback, const void* user_data) {
  OnCallThread([=](CallControl* call) {
    if (call) call->SetVideoEncodeRateType(mode);
    answer_setting(callback, user_data, call != nullptr);
  });
}

void CallRequests::SelectVideoAdaptiveStrategy(int strategy, PLAXCallback callback,
                                               const void* user_data) {
  OnCallThread([=](CallControl* call) {
    if (!call || strategy < PLAX_ENCODE_DEFAULT || strategy > PLAX_ENCODE_SCREEN) {
      return answer_setting(callback, user_data, false);
    }
    if (strategy == PLAX_ENCODE_SCREEN && call->simulcast_mode() != PLAX_SIMULCAST_OFF) {
      log_error("on the dual/triple stream  can't set qos strategy {0},configure stream mode :{1}",
                strategy, PLAXConfig::GetInstance()->client().simulcast_mode);
      return answer_setting(callback, user_data, false);
    }
    call->SetVideoAdaptiveStrategy(strategy == PLAX_ENCODE_DEFAULT ? PLAX_ENCODE_SHARP : strategy);
    answer_setting(callback, user_data, true);
  });
}

void CallRequests::SetMembersInBlacklist(bool add, bool audio, std::vector<uint64_t> uids,
                                         PLAXCallback callback, const void* user_data) {
  OnCallThread([=, uids = std::move(uids)](CallControl* call) {
    if (call) call->SetMembersBlack(uids, add, audio);
    answer_setting(callback, user_data, call != nullptr);
  });
}

void CallRequests::GetBlacklist(PLAXCallback callback, const void* user_data) {
  OnCallThread([=](CallControl* call) {
    if (!call) return answer_here(callback, user_data, false, PLAX_CHAT_INVALID_REQUEST, "");
    Json::Value lists;
    for (const bool audio : {true, false}) {
      for (const uint64_t uid : call->GetBlackList(audio)) {
        lists[audio ? "audio" : "video"].append(Json::Int64(static_cast<int64_t>(uid)));
      }
    }
    answer_here(callback, user_data, true, 0, json::compact(lists).c_str());
  });
}

void CallRequests::AddUidAccount(std::map<uint64_t, std::string> accounts, PLAXCallback callback,
                                 const void* user_data) {
  OnCallThread([=, accounts = std::move(accounts)](CallControl* call) {
    if (call) call->SetMemberAccounts(accounts);
    answer_setting(callback, user_data, call != nullptr);
  });
}

void CallRequests::UpdateRtmpUrl(std::string url, PLAXCallback callback, const void* user_data) {
  OnCallThread([=, url = std::move(url)](CallControl* call) {
    answer_setting(callback, user_data, call && !url.empty() && call->UpdateRtmpUrl(url));
  });
}

void CallRequests::SetUidPictureAsMain(int64_t uid, PLAXCallback callback, const void* user_data) {
  OnCallThread([=](CallControl* call) {
    log_info("set uid picture as main  uid:{0}", uid);
    const std::string room_url = PLAXConfig::GetInstance()->GetServerUrl(ServerKind::kRoom);
    if (!call || !call->IsBypassPushing() || room_url.empty()) {
      return answer_here(callback, user_data, false, PLAX_CHAT_INVALID_REQUEST, "");
    }
    Json::Value body;
    body["cid"] = Json::Int64(static_cast<int64_t>(call->channel_id()));
    body["cmd"] = kMainPictureCommand;
    body["suid"] = Json::UInt64(call->uid());
    body["uid"] = Json::Int64(uid);
    const std::string url = room_url + std::to_string(static_cast<int64_t>(call->channel_id()));
    const std::string text = json::styled(body);
    log_info("main request url:{0} body:{1}", url, text);
    // The room server takes a JSON body under the form's content type.
    HttpRequest(url, text,
                [callback, user_data](bool ok, int http_code, const std::string& answer) {
                  const int code = main_picture_code(http_code, answer);
                  const bool result = ok && code == 200;
                  log_info("set uid picture as main cb ret:{0}.code:{1}, response_code:{2}", result,
                           code, http_code);
                  AnswerOnEventThread(callback, user_data, result, code, "");
                })
        .AsPost(kFormContentType)
        .AddHeader("Token", call->turn_token())
        .SetTimeout(kMainPictureTimeoutMs)
        .Post();
  });
}

void CallRequests::PublishVideo(PLAXCallback callback, const void* user_data) {
  OnCallThread([done = pub_sub_answer(callback, user_data)](CallControl* call) {
    if (!call) return done(PLAX_NOTIFY_PUBLISH_VIDEO, 0, PLAX_PUBSUB_NOT_READY, "");
    call->PublishVideo(done);
  });
}

void CallRequests::UnpublishVideo(PLAXCallback callback, const void* user_data) {
  OnCallThread([done = pub_sub_answer(callback, user_data)](CallControl* call) {
    if (!call) return done(PLAX_NOTIFY_UNPUBLISH_VIDEO, 0, PLAX_PUBSUB_NOT_READY, "");
    call->UnpublishVideo(done);
  });
}

void CallRequests::SubscribeVideo(int64_t uid, int layer, PLAXCallback callback,
                                  const void* user_data) {
  OnCallThread([=, done = pub_sub_answer(callback, user_data)](CallControl* call) {
    const auto member = static_cast<uint64_t>(uid);
    if (!call) return done(PLAX_NOTIFY_SUBSCRIBE_VIDEO, member, PLAX_PUBSUB_NOT_READY, "");
    call->SubscribeVideo(member, static_cast<VideoSimulcastRes>(layer), done);
  });
}

void CallRequests::UnsubscribeVideo(int64_t uid, PLAXCallback callback, const void* user_data) {
  OnCallThread([=, done = pub_sub_answer(callback, user_data)](CallControl* call) {
    const auto member = static_cast<uint64_t>(uid);
    if (!call) return done(PLAX_NOTIFY_UNSUBSCRIBE_VIDEO, member, PLAX_PUBSUB_NOT_READY, "");
    call->UnsubscribeVideo(member, done);
  });
}

void CallRequests::SubscribeAudio(bool subscribe, PLAXCallback callback, const void* user_data) {
  OnCallThread([=, done = pub_sub_answer(callback, user_data)](CallControl* call) {
    if (!call) return done(PLAX_NOTIFY_SUBSCRIBE_AUDIO, 0, PLAX_PUBSUB_NOT_READY, "");
    call->SubscribeAudio(subscribe, done);
  });
}

void CallRequests::StartMp4Record(std::string file, std::string json, PLAXRecordCallback callback,
                                  const void* user_data) {
  log_info("start mp4 record file_name:{0},json:{1}", file, json);
  OnCallThread([=, file = std::move(file), json = std::move(json)](CallControl* call) {
    EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kStartRecording);
    EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kRecord);
    const Json::Value request = json::parse_object(json).value_or(Json::Value());
    const std::optional<uint64_t> uid = call ? recorded_member(*call, request) : std::nullopt;
    int code = PLAX_RECORD_NOT_FOUND;
    if (uid) {
      const Mp4RecordOptions options{
          .mix_call_audio = json::get<int>(request, "mp4_audio") == 1,
          .recode = json::get<bool>(request, "mp4_recode", true),
          .width = json::get<int>(request, "mp4_width"),
          .height = json::get<int>(request, "mp4_height"),
      };
      log_info("mp4 record id:{0} recode {1},width:{2},height:{3}", *uid, options.recode,
               options.width, options.height);
      if (call->IsMp4Recording(*uid)) {
        code = PLAX_RECORD_ALREADY_RUNNING;
      } else {
        code = call->StartMp4Record(*uid, file, options) ? PLAX_RECORD_STARTED
                                                         : PLAX_RECORD_CANNOT_CREATE;
      }
    }
    log_info("{0} code: {1}, {2}", "mp4 create", code, file);
    answer_record(callback, user_data, code, file);
  });
}

void CallRequests::StopMp4Record(std::string json, PLAXRecordCallback callback,
                                 const void* user_data) {
  log_info("stop mp4 record json:{0}", json);
  OnCallThread([=, json = std::move(json)](CallControl* call) {
    const Json::Value request = json::parse_object(json).value_or(Json::Value());
    const std::optional<uint64_t> uid = call ? recorded_member(*call, request) : std::nullopt;
    if (uid && call->IsMp4Recording(*uid) &&
        call->StopMp4Record(*uid, stop_answer(callback, user_data))) {
      return;
    }
    answer_nothing_to_stop(callback, user_data);
  });
}

void CallRequests::StartAudioRecord(std::string file, PLAXRecordCallback callback,
                                    const void* user_data) {
  OnCallThread([=, file = std::move(file)](CallControl* call) {
    EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kStartAudioRecording);
    const int code = call ? call->StartAudioRecord(file) : PLAX_RECORD_NOT_FOUND;
    log_info("{0} code: {1}, {2}", "audio record create", code, file);
    answer_record(callback, user_data, code, file);
  });
}

void CallRequests::StopAudioRecord(PLAXRecordCallback callback, const void* user_data) {
  OnCallThread([=](CallControl* call) {
    EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kAudioRecord);
    if (call && call->IsAudioRecording() &&
        call->StopAudioRecord(stop_answer(callback, user_data))) {
      return;
    }
    answer_nothing_to_stop(callback, user_data);
  });
}

}  // namespace plax
