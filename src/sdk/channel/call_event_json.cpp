/*
 * Turns the events of a call into compact JSON texts. Each builder fills a body object and passes
 * it to one shared wrapper, which makes it the single member of an outer object, keyed by the
 * event's name. The functions share no state, so they need no order of calls. Several values are
 * left out when they are unset, so a reader has to test for a key before using it.
 */
#include "sdk/channel/call_event_json.h"

#include <plax/chat.h>

#include "base/json.h"

namespace plax::call_event {
namespace {

std::string named(const char* name, Json::Value body) {
  Json::Value event;
  event[name] = std::move(body);
  return json::compact(event);
}

// 64-bit uids are signed in the events, as the application passes them in.
Json::Value uid_value(uint64_t uid) {
  // The cast keeps the 64 bits and changes only the reading: 18446744073709551615 is written as
  // -1.
  return Json::Int64(static_cast<int64_t>(uid));
}

// The number goes under "id" and the account text under "uid". Either is dropped when unset, so a
// body may carry both, one or neither.
void add_member(Json::Value& body, const VoipClientMp4StatusInfo& info) {
  if (info.uid != 0) body["id"] = uid_value(info.uid);
  if (!info.account.empty()) body["uid"] = info.account;
}

}  // namespace

std::string Error(int status, int type) {
  Json::Value body;
  body["status"] = status;
  body["type"] = type;
  return named("error", std::move(body));
}

std::string Connect(const ConnectResult& result) {
  if (result.code != PLAX_JOIN_OK) {
    // Codes below PLAX_CHAT_START_FAILED count as login errors; that code itself and those above
    // it count as local ones.
    return Error(result.code,
                 result.code < PLAX_CHAT_START_FAILED ? PLAX_ERROR_LOGIN : PLAX_ERROR_LOCAL);
  }
  Json::Value body;
  // Unlike the uids, the channel id is written unsigned, so a large one stays positive.
  body["cid"] = Json::UInt64(result.channel_id);
  if (!result.record_file.empty()) body["record_file"] = result.record_file;
  if (!result.video_record_file.empty()) body["video_record_file"] = result.video_record_file;
  return named("login", std::move(body));
}

std::string Logout(const LogoutInfo& info) {
  Json::Value body;
  body["trafficstat_rx"] = Json::UInt64(info.bytes_received);
  body["trafficstat_tx"] = Json::UInt64(info.bytes_sent);
  body["time"] = Json::UInt64(info.duration_ms);
  return named("logout", std::move(body));
}

std::string LiveState(int code) {
  Json::Value body;
  body["status"] = code;
  return named("live_state", std::move(body));
}

std::string NetState(uint64_t uid, int status) {
  Json::Value body;
  body["id"] = uid_value(uid);
  body["status"] = status;
  return named("net", std::move(body));
}

std::string PeopleChange(uint64_t uid, PLAXChatMemberStatus status) {
  Json::Value body;
  body["id"] = uid_value(uid);
  if (status == PLAXChatMemberStatus::kJoined) return named("user_joined", std::move(body));
  // Only a leave carries a status: 0 for kLeft, -1 for whatever else is not a join.
  body["status"] = status == PLAXChatMemberStatus::kLeft ? 0 : -1;
  return named("user_left", std::move(body));
}

std::string ControlNotify(uint64_t uid, const VoipNotifyInfo& info) {
  Json::Value body;
  body["id"] = uid_value(uid);
  // A field of -1 was not part of the notification and gets no key; 0 becomes false and 1 becomes
  // true. The mode alone stays a number.
  if (info.mute != -1) body["mute"] = info.mute > 0;
  if (info.camera != -1) body["camera"] = info.camera > 0;
  if (info.mode != -1) body["mode"] = info.mode;
  if (info.record != -1) body["record"] = info.record > 0;
  return named("control_notify", std::move(body));
}

std::string StaticInfo(const VoipStaticInfo& info) {
  Json::Value body;
  body["rtt"] = info.network.push_rtt_ms;
  for (const auto& [layer, sent] : info.layers) {
    // The append below creates the "video" array, so with no published layer the key is missing
    // rather than an empty list.
    if (!sent.published) continue;
    Json::Value entry;
    entry["v_type"] = static_cast<int>(layer);
    entry["width"] = sent.width;
    entry["height"] = sent.height;
    entry["fps"] = sent.sent_fps;
    // Kilobits to kilobytes: 800 kbps is written as 100.
    entry["KBps"] = sent.sent_kbps / 8;
    // The loss is measured for the call's video as a whole, so each layer's entry repeats the same
    // figure.
    entry["lost_rate"] = info.network.video_loss_percent;
    body["video"].append(std::move(entry));
  }
  body["audio"]["fps"] = info.audio_fps;
  body["audio"]["KBps"] = info.audio_sent_kbps / 8;
  body["audio"]["lost_rate"] = info.network.audio_loss_percent;
  body["cpu"]["total_percent"] = info.total_cpu_percent;
  body["cpu"]["self_percent"] = info.own_cpu_percent;
  // Kilobytes to megabytes: 204800 is written as 200.
  body["meminfo"]["memory_size"] = info.memory_kb / 1024;
  return named("static_info", std::move(body));
}

std::string AudioVolume(int own_level, const std::map<uint64_t, int>& member_levels) {
  Json::Value body;
  body["self"]["status"] = own_level;
  // With no members, "receiver" is absent, while "self" is still written.
  for (const auto& [uid, level] : member_levels) {
    Json::Value entry;
    entry["id"] = uid_value(uid);
    entry["status"] = level;
    body["receiver"].append(std::move(entry));
  }
  return named("audio_volume", std::move(body));
}

std::string Mp4Start(const VoipClientMp4StatusInfo& info) {
  Json::Value body;
  body["time"] = Json::Int64(info.time_ms);
  body["mp4_file"] = info.file;
  add_member(body, info);
  return named("mp4_start", std::move(body));
}

std::string Mp4Close(const VoipClientMp4StatusInfo& info) {
  Json::Value body;
  body["time"] = Json::Int64(info.time_ms);
  body["status"] = info.code;
  body["mp4_file"] = info.file;
  add_member(body, info);
  return named("mp4_close", std::move(body));
}

std::string AudioRecordStart(const std::string& file, int64_t time_ms) {
  Json::Value body;
  body["time"] = Json::Int64(time_ms);
  body["file"] = file;
  return named("audio_record_start", std::move(body));
}

std::string AudioRecordClose(const std::string& file, int64_t duration_ms, int code) {
  Json::Value body;
  // Here "time" holds the length of the recording, not a point in time.
  body["time"] = Json::Int64(duration_ms);
  body["status"] = code;
  body["file"] = file;
  return named("audio_record_close", std::move(body));
}

std::string PubSubNotify(int type, uint64_t uid, int code, const std::string& data) {
  Json::Value body;
  body["type"] = type;
  body["status"] = code;
  if (uid != 0) body["id"] = uid_value(uid);
  if (!data.empty()) {
    // Text that fails to parse costs only this key; the event still goes out with its type and
    // status.
    if (auto parsed = json::parse(data)) body["pubsub_notify_data"] = std::move(*parsed);
  }
  return named("pubsub_notify", std::move(body));
}

}  // namespace plax::call_event
