// The exported call functions. Each copies its arguments, reads what JSON it needs and hands the
// request on; none answers from inside itself. Before plax_init and after plax_cleanup they refuse,
// and callbacks are never called.
#include <plax/chat.h>

#include <map>
#include <string>
#include <vector>

#include "api/export_guard.h"
#include "api/global_state.h"
#include "api/manager_access.h"
#include "base/json.h"
#include "base/sdk_log.h"
#include "sdk/channel/video_chat_info_json.h"
#include "sdk/cloud/event_track.h"
#include "sdk/config/plax_config.h"
#include "sdk/device/audio/audio_devices.h"
#include "sdk/device/audio/audio_work_manager.h"
#include "sdk/device/video/video_devices.h"

using namespace plax;
using plax::api::guarded;
using plax::api::running_manager;
using plax::api::text;

namespace {

// Upper bound that plax_chat_accompanying_sound checks: 1 to 5 channels pass, 0 and 6 are refused.
constexpr int kMaxAccompanyingChannels = 5;
// In pixels, and itself still too small: plax_chat_custom_video_data compares the shorter side
// with <=, so 320x180 is refused and 640x360 passes while simulcast is on.
constexpr uint32_t kSmallestSimulcastSide = 180;

// Calls `request` on the running manager's requests; nothing without one.
template <typename Request>
void with_requests(const char* name, Request&& request) {
  // The name identifies the exported function to the guard. The functions that return a value use
  // the form with a fallback as second argument instead.
  guarded(name, [&] {
    // The manager stays in a local until the request has returned, so what was tested is also what
    // is used. Without one the lambda never runs, and neither do the conversions and log lines
    // that callers put inside it.
    if (const auto manager = running_manager()) request(manager->requests());
  });
}

// Common start of plax_chat_join_channel and plax_chat_start_client: fills in what comes from the
// arguments and the current settings. The callers parse their JSON into the same object
// afterwards, so the order matters wherever both touch a field.
VideoChatInfo new_chat_info(int mode, PLAXEventCallback callback, const void* user_data,
                            VChatManager& manager) {
  VideoChatInfo info;
  // An unknown mode is not an error here: whatever differs from PLAX_CHAT_VIDEO starts as an audio
  // call.
  info.chat_mode = mode == PLAX_CHAT_VIDEO ? PLAX_CHAT_VIDEO : PLAX_CHAT_AUDIO;
  info.callback = callback;
  info.user_data = user_data;
  // A copy of the switch as it stands now; later changes of the setting do not reach this object.
  info.viewer_mode = manager.settings().viewer_mode;
  info.os_type = static_cast<uint16_t>(PLAXConfig::GetInstance()->client().os_type);
  return info;
}

// The uids of "ids"; elements that are no number are skipped.
std::vector<uint64_t> blacklist_ids(const std::string& json) {
  // Text that is no JSON object gives an empty list, the same as an empty "ids", so the caller
  // cannot tell the two apart.
  std::vector<uint64_t> uids;
  const std::optional<Json::Value> root = json::parse_object(json);
  if (!root) return uids;
  for (const Json::Value& id : json::array(*root, "ids")) {
    // Read as signed, since uids are int64_t in the C API, then cast. The bits stay the same, so
    // -1 becomes 18446744073709551615, just as with the cast in plax_chat_set_member_in_blacklist.
    if (const auto uid = json::convert<int64_t>(id)) uids.push_back(static_cast<uint64_t>(*uid));
  }
  return uids;
}

}  // namespace

// ---- Joining and leaving ----

bool plax_chat_join_channel(int mode, const char* checksum, const char* channel_name, int64_t uid,
                            const char* json, PLAXEventCallback callback, const void* user_data) {
  // The result says only whether the join was accepted for processing by the checks here and by
  // JoinChannel.
  return guarded("plax_chat_join_channel", false, [&] {
    const auto manager = running_manager();
    const std::string name = text(channel_name);
    // An empty channel name or uid 0 is refused before any JSON is looked at. A null name ends up
    // here too, because it counts as an empty text.
    if (!manager || name.empty() || uid == 0) return false;
    VideoChatInfo info = new_chat_info(mode, callback, user_data, *manager);
    const std::string extension = text(json);
    // The JSON is optional, so an empty text skips the parser. A text that is there but cannot be
    // parsed refuses the whole join instead of going on with defaults.
    if (!extension.empty() && !ParseVideoChatInfoJson(info, ChatInfoKeys::kJoin, extension)) {
      return false;
    }
    // Set after parsing, so that the arguments win over whatever the parser may have left in these
    // two fields.
    info.uid = uid;
    info.channel_name = name;
    return manager->JoinChannel(text(checksum), std::move(info));
  });
}

// Takes no uid, channel name or checksum as arguments, unlike plax_chat_join_channel; beyond the
// mode, the callback and the current settings, the call is described by the JSON alone. The bool
// is not read.
bool plax_chat_start_client(int mode, bool, const char* json, PLAXEventCallback callback,
                            const void* user_data) {
  return guarded("plax_chat_start_client", false, [&] {
    const auto manager = running_manager();
    if (!manager) return false;
    VideoChatInfo info = new_chat_info(mode, callback, user_data, *manager);
    // Parsed even when empty, with the kFull keys, since there are no arguments to fall back on. A
    // failure refuses the start.
    if (!ParseVideoChatInfoJson(info, ChatInfoKeys::kFull, text(json))) return false;
    return manager->StartClient(std::move(info));
  });
}

void plax_chat_leave_channel(void) {
  guarded("plax_chat_leave_channel", [] {
    if (const auto manager = running_manager()) manager->LeaveChannel();
  });
}

void plax_chat_relogin_channel(const char*, PLAXCallback callback, const void* user_data) {
  with_requests("plax_chat_relogin_channel",
                [&](CallRequests& r) { r.Relogin(callback, user_data); });
}

// ---- Modes and switches ----

void plax_chat_set_channel_mode(int mode) {
  // The value goes on unchecked; the mapping of unknown modes to audio in new_chat_info does not
  // apply on this path.
  with_requests("plax_chat_set_channel_mode", [&](CallRequests& r) { r.SetVoipMode(mode); });
}

int plax_chat_get_channel_mode(void) {
  // The braces turn the enumerator into an int, the type that the function returns, so the
  // fallback and the lambda agree.
  return guarded("plax_chat_get_channel_mode", int{PLAX_CHAT_AUDIO}, [] {
    const auto manager = running_manager();
    // Reads the setting directly instead of going through the requests. Without a manager the
    // answer is the same as the guard's fallback, audio.
    return manager ? manager->settings().chat_mode.load() : int{PLAX_CHAT_AUDIO};
  });
}

void plax_chat_set_viewer_mode(bool viewer) {
  with_requests("plax_chat_set_viewer_mode", [&](CallRequests& r) { r.SetViewerMode(viewer); });
}

bool plax_chat_get_viewer_mode(void) {
  return guarded("plax_chat_get_viewer_mode", false, [] {
    const auto manager = running_manager();
    return manager && manager->settings().viewer_mode;
  });
}

void plax_chat_set_audio_mute(bool mute) {
  with_requests("plax_chat_set_audio_mute", [&](CallRequests& r) { r.SetAudioMute(mute); });
}

bool plax_chat_audio_mute_enabled(void) {
  return guarded("plax_chat_audio_mute_enabled", false, [] {
    const auto manager = running_manager();
    return manager && manager->settings().audio_mute;
  });
}

void plax_chat_set_audio_play_mute(bool mute) {
  guarded("plax_chat_set_audio_play_mute", [&] {
    // Tests the foundation, not the manager, so muting playback does not depend on the call part.
    // The test has to come before GetInstance.
    if (api::IsFoundationBuilt()) AudioDevices::GetInstance()->SetAudioPlayMute(mute);
  });
}

bool plax_chat_audio_play_mute_enabled(void) {
  return guarded("plax_chat_audio_play_mute_enabled", false, [] {
    // The state is read from the audio work manager, although plax_chat_set_audio_play_mute sets
    // it through the audio devices. The && keeps GetInstance from being reached before the
    // foundation is built.
    return api::IsFoundationBuilt() && AudioWorkMng::GetInstance()->controls().play_muted;
  });
}

void plax_chat_set_rotate_remote_video(bool rotate) {
  with_requests("plax_chat_set_rotate_remote_video",
                [&](CallRequests& r) { r.SetRotateRemoteVideo(rotate); });
}

bool plax_chat_rotate_remote_video_enabled(void) {
  // The fallback is true here, unlike the mute and viewer switches: without a manager, rotation is
  // reported as on.
  return guarded("plax_chat_rotate_remote_video_enabled", true, [] {
    const auto manager = running_manager();
    // Tests for the missing manager first; the || then yields true without touching the settings.
    return !manager || manager->settings().rotate_remote_video;
  });
}

void plax_chat_enable_trace_log(bool enable) {
  with_requests("plax_chat_enable_trace_log", [&](CallRequests& r) { r.EnableTraceLog(enable); });
}

// ---- Video settings ----

void plax_chat_set_video_quality(int quality, const char*, PLAXCallback callback,
                                 const void* user_data) {
  with_requests("plax_chat_set_video_quality",
                [&](CallRequests& r) { r.SetVideoQuality(quality, callback, user_data); });
}

void plax_chat_set_frame_rate(int rate, const char*, PLAXCallback callback, const void* user_data) {
  with_requests("plax_chat_set_frame_rate",
                [&](CallRequests& r) { r.SetFrameRate(rate, callback, user_data); });
}

void plax_chat_set_video_bitrate(int bitrate, const char*, PLAXCallback callback,
                                 const void* user_data) {
  with_requests("plax_chat_set_video_bitrate",
                [&](CallRequests& r) { r.SetVideoBitrate(bitrate, callback, user_data); });
}

void plax_chat_select_video_adaptive_strategy(int strategy, const char*, PLAXCallback callback,
                                              const void* user_data) {
  with_requests("plax_chat_select_video_adaptive_strategy", [&](CallRequests& r) {
    r.SelectVideoAdaptiveStrategy(strategy, callback, user_data);
  });
}

void plax_chat_set_video_encode_type(int mode, const char*, PLAXCallback callback,
                                     const void* user_data) {
  with_requests("plax_chat_set_video_encode_type",
                [&](CallRequests& r) { r.SetVideoEncodeType(mode, callback, user_data); });
}

void plax_chat_set_video_frame_scale(int type) {
  with_requests("plax_chat_set_video_frame_scale",
                [&](CallRequests& r) { r.SetVideoFrameScaleType(type); });
}

int plax_chat_get_video_frame_scale_type(void) {
  return guarded("plax_chat_get_video_frame_scale_type", int{PLAX_CROP_NONE}, [] {
    const auto manager = running_manager();
    return manager ? manager->settings().frame_scale_type.load() : int{PLAX_CROP_NONE};
  });
}

// ---- Media from the application ----

void plax_chat_set_custom_data(bool custom_audio, bool custom_video, const char*,
                               PLAXCallback callback, const void* user_data) {
  with_requests("plax_chat_set_custom_data", [&](CallRequests& r) {
    r.SetCustomData(custom_audio, custom_video, callback, user_data);
  });
}

bool plax_chat_custom_audio_data(int64_t, const char* data, uint32_t size, const char* json) {
  return guarded("plax_chat_custom_audio_data", false, [&] {
    // Needs the foundation but no manager. The time argument is not read. Only a null pointer is
    // refused here; a size of 0 is passed on for the devices to judge.
    if (!api::IsFoundationBuilt() || !data) return false;
    return AudioDevices::GetInstance()->CustomAudioData(
        {reinterpret_cast<const uint8_t*>(data), size}, text(json));
  });
}

// Also serves live sessions, which show these pictures under PLAX_CUSTOM_VIDEO_ID, so it must work
// when no call and no manager exist.
bool plax_chat_custom_video_data(int64_t time_ms, const char* data, uint32_t size, uint32_t width,
                                 uint32_t height, const char* json) {
  return guarded("plax_chat_custom_video_data", false, [&] {
    if (!api::IsFoundationBuilt() || !data) return false;
    const auto manager = running_manager();
    // Null both without a manager and without a call; the next step treats the two cases alike.
    const auto call = manager ? manager->call() : nullptr;
    // The running call's own mode takes precedence; the configured one counts only while there is
    // no call.
    const int mode =
        call ? call->simulcast_mode() : PLAXConfig::GetInstance()->client().simulcast_mode;
    // The shorter side decides, whichever way the picture is turned: 180x320 and 320x180 both
    // fail. With simulcast off, no size is refused at this point.
    if (mode != PLAX_SIMULCAST_OFF && std::min(width, height) <= kSmallestSimulcastSide) {
      log_error("video resolution must larger than 180P in current mode ({0})", mode);
      return false;
    }
    return VideoDevices::GetInstance()->CustomVideoFrame(
        time_ms, {reinterpret_cast<const uint8_t*>(data), size}, width, height, text(json));
  });
}

bool plax_chat_accompanying_sound(uint8_t source_id, int64_t, const char* data, uint32_t size,
                                  int sample_rate, int channels, const char*) {
  return guarded("plax_chat_accompanying_sound", false, [&] {
    if (!api::IsFoundationBuilt() || !data) return false;
    // A size of 0 must be caught here, because 0 is a multiple of every unit and would pass the
    // remainder test below.
    if (channels < 1 || channels > kMaxAccompanyingChannels || size == 0) return false;
    // Bytes of 10 ms of one 16-bit channel.
    const int64_t frame_unit = int64_t{sample_rate} * 16 / 800;
    // At 48000 Hz the unit is 48000 * 16 / 800 = 960 bytes, so 1920 bytes pass and 1000 are
    // refused. The first half guards the division: a rate below 50 gives a unit of 0 or less. The
    // int64_t arithmetic keeps a very large rate from overflowing.
    if (frame_unit <= 0 || size % frame_unit != 0) return false;
    // Counted only once the checks have passed, so refused blocks leave no trace in the
    // statistics.
    EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kAudioMix);
    const auto* samples = reinterpret_cast<const int16_t*>(data);
    // The offset moves the 8-bit ids to 256 to 511, clear of the mixer ids below 256. The length
    // is in samples over all channels: 1920 bytes are 960 samples.
    AudioWorkMng::GetInstance()->send_mixer().PushData(
        source_id + 256, {samples, size / sizeof(int16_t)}, sample_rate, channels);
    return true;
  });
}

void plax_chat_audio_process_test(const char* input_path, const char* output_name, int sample_rate,
                                  const char*, PLAXCallback callback, const void* user_data) {
  guarded("plax_chat_audio_process_test", [&] {
    // Returns without calling the callback, so a caller must not wait for an answer in this case.
    if (!api::IsFoundationBuilt()) return;
    AudioDevices::GetInstance()->AudioProcessTest(text(input_path), text(output_name), sample_rate,
                                                  callback, user_data);
  });
}

// ---- Members ----

void plax_chat_set_member_in_blacklist(int64_t uid, bool add, bool audio, const char*,
                                       PLAXCallback callback, const void* user_data) {
  with_requests("plax_chat_set_member_in_blacklist", [&](CallRequests& r) {
    // One uid travels as a list with one element, on the same path as
    // plax_chat_set_members_in_blacklist.
    r.SetMembersInBlacklist(add, audio, {static_cast<uint64_t>(uid)}, callback, user_data);
  });
}

void plax_chat_set_members_in_blacklist(bool add, bool audio, const char* json,
                                        PLAXCallback callback, const void* user_data) {
  with_requests("plax_chat_set_members_in_blacklist", [&](CallRequests& r) {
    // The JSON is parsed only when a manager runs. An empty list is passed on too, so the request
    // decides how to answer it.
    r.SetMembersInBlacklist(add, audio, blacklist_ids(text(json)), callback, user_data);
  });
}

void plax_chat_get_blacklist(const char*, PLAXCallback callback, const void* user_data) {
  with_requests("plax_chat_get_blacklist",
                [&](CallRequests& r) { r.GetBlacklist(callback, user_data); });
}

// All or nothing: the entries are gathered in a local map first and handed over in one request.
// When false comes back, nothing was added and the callback is not called.
bool plax_chat_add_uid_account(const char* json, PLAXCallback callback, const void* user_data) {
  return guarded("plax_chat_add_uid_account", false, [&] {
    const auto manager = running_manager();
    const std::optional<Json::Value> root = json::parse_object(text(json));
    // Must come before the dereference of root below, which is empty when the text is no JSON
    // object.
    if (!manager || !root) return false;
    const Json::Value& entries = json::member(*root, "uid_account");
    if (!entries.isArray()) return false;
    std::map<uint64_t, std::string> accounts;
    for (const Json::Value& entry : entries) {
      uint64_t uid = 0;
      std::string account;
      // One entry without a readable uid or account refuses the whole list, including the good
      // entries before it.
      if (!json::read(entry, "uid", uid) || !json::read(entry, "account", account)) return false;
      // A uid that occurs twice keeps its last account: 5 with "a" and then 5 with "b" leaves 5
      // with "b".
      accounts[uid] = std::move(account);
    }
    // An empty array is refused like a malformed one, so a request always carries at least one
    // account.
    if (accounts.empty()) return false;
    manager->requests().AddUidAccount(std::move(accounts), callback, user_data);
    return true;
  });
}

// ---- Publishing and subscribing ----

bool plax_chat_set_auto_publish(bool auto_publish_video, bool auto_subscribe) {
  return guarded("plax_chat_set_auto_publish", false, [&] {
    log_info("[api]set auto pub:{0}, sub:{1}", auto_publish_video, auto_subscribe);
    // Refused while a call exists, so the defaults do not change under it. Without a manager the
    // check passes, and the values are stored for later calls.
    if (const auto manager = running_manager(); manager && manager->HasCall()) {
      log_info("{0}", "voip exist");
      return false;
    }
    log_info("set auto pub:{0}, sub:{1}", auto_publish_video, auto_subscribe);
    // Both values are written in a single update, not one after the other.
    PLAXConfig::GetInstance()->UpdateClient([&](ClientSettings& client) {
      client.auto_publish_video = auto_publish_video;
      client.auto_subscribe = auto_subscribe;
    });
    return true;
  });
}

bool plax_chat_is_auto_publish_video(void) {
  // Read from the configuration, where plax_chat_set_auto_publish stores it, so it answers without
  // a manager too.
  return guarded("plax_chat_is_auto_publish_video", true,
                 [] { return PLAXConfig::GetInstance()->client().auto_publish_video; });
}

bool plax_chat_is_auto_subscribe_audio(void) {
  return guarded("plax_chat_is_auto_subscribe_audio", true,
                 [] { return PLAXConfig::GetInstance()->client().auto_subscribe; });
}

bool plax_chat_is_auto_subscribe_video(void) {
  // Audio and video share the one auto_subscribe flag, so the two getters always read the same
  // setting. The guard is in the function called.
  return plax_chat_is_auto_subscribe_audio();
}

bool plax_chat_set_local_video_simulcast_mode(int mode) {
  return guarded("plax_chat_set_local_video_simulcast_mode", false, [&] {
    // The same rule as in plax_chat_set_auto_publish: no change while a call exists, but accepted
    // without a manager.
    if (const auto manager = running_manager(); manager && manager->HasCall()) {
      log_info("{0} ,do not call set video_simulcast_mode", "voip exist");
      return false;
    }
    // The mode is stored unchecked. For plax_chat_custom_video_data, any value other than
    // PLAX_SIMULCAST_OFF counts as simulcast being on.
    PLAXConfig::GetInstance()->UpdateClient(
        [&](ClientSettings& client) { client.simulcast_mode = mode; });
    return true;
  });
}

void plax_chat_publish_video(const char* json, PLAXCallback callback, const void* user_data) {
  // The JSON is only logged; PublishVideo does not get it.
  with_requests("plax_chat_publish_video", [&](CallRequests& r) {
    log_info("[api]publish video:{0}", text(json));
    r.PublishVideo(callback, user_data);
  });
}

void plax_chat_unpublish_video(const char*, PLAXCallback callback, const void* user_data) {
  with_requests("plax_chat_unpublish_video", [&](CallRequests& r) {
    log_info("[api]unpublish video");
    r.UnpublishVideo(callback, user_data);
  });
}

void plax_chat_subscribe_video(int64_t uid, int layer, const char*, PLAXCallback callback,
                               const void* user_data) {
  // Uid and layer go on unchecked. The log line is inside the lambda, so it appears only when the
  // request is really handed to a manager.
  with_requests("plax_chat_subscribe_video", [&](CallRequests& r) {
    log_info("[api]subscribe video:{0} {1}", uid, layer);
    r.SubscribeVideo(uid, layer, callback, user_data);
  });
}

void plax_chat_unsubscribe_video(int64_t uid, const char*, PLAXCallback callback,
                                 const void* user_data) {
  with_requests("plax_chat_unsubscribe_video", [&](CallRequests& r) {
    log_info("[api]unsubscribe video:{0}", uid);
    r.UnsubscribeVideo(uid, callback, user_data);
  });
}

void plax_chat_subscribe_audio(bool subscribe, const char*, PLAXCallback callback,
                               const void* user_data) {
  // One switch for audio as a whole; there is no uid, unlike with plax_chat_subscribe_video.
  with_requests("plax_chat_subscribe_audio", [&](CallRequests& r) {
    log_info("[api]subscribe audio:{0}", subscribe);
    r.SubscribeAudio(subscribe, callback, user_data);
  });
}

// ---- The service's live push of a meeting ----

void plax_chat_update_rtmp_url(const char* rtmp_url, const char*, PLAXCallback callback,
                               const void* user_data) {
  with_requests("plax_chat_update_rtmp_url",
                [&](CallRequests& r) { r.UpdateRtmpUrl(text(rtmp_url), callback, user_data); });
}

void plax_chat_set_uid_picture_as_main(int64_t uid, const char*, PLAXCallback callback,
                                       const void* user_data) {
  with_requests("plax_chat_set_uid_picture_as_main", [&](CallRequests& r) {
    log_info("[api]set uid main picture {0}", uid);
    r.SetUidPictureAsMain(uid, callback, user_data);
  });
}

// ---- Recording ----

void plax_chat_start_record(const char* file, const char* json, PLAXRecordCallback callback,
                            const void* user_data) {
  with_requests("plax_chat_start_record", [&](CallRequests& r) {
    // Both texts are converted before the request is made, so a null file arrives as an empty text
    // and not as a null pointer.
    r.StartMp4Record(text(file), text(json), callback, user_data);
  });
}

void plax_chat_stop_record(const char* json, PLAXRecordCallback callback, const void* user_data) {
  with_requests("plax_chat_stop_record",
                [&](CallRequests& r) { r.StopMp4Record(text(json), callback, user_data); });
}

void plax_chat_start_audio_record(const char* file, const char*, PLAXRecordCallback callback,
                                  const void* user_data) {
  // The JSON argument is not read here, whereas plax_chat_start_record passes its own on.
  with_requests("plax_chat_start_audio_record",
                [&](CallRequests& r) { r.StartAudioRecord(text(file), callback, user_data); });
}

void plax_chat_stop_audio_record(const char*, PLAXRecordCallback callback, const void* user_data) {
  with_requests("plax_chat_stop_audio_record",
                [&](CallRequests& r) { r.StopAudioRecord(callback, user_data); });
}
