/*
 * Builds the JSON event of a report from plain records, and wraps it in the common header to give
 * the text that is posted. The event builders return a Json::Value and neither send nor log;
 * envelope() is the last step, which takes over the finished event and serializes it. No state is
 * kept between calls, but envelope() reads the clock when it is called, so a report that is built
 * again for another attempt carries a new time.
 */
#include "sdk/cloud/report_documents.h"

#include <utility>

#include "base/json.h"
#include "base/machine/machine_id.h"
#include "base/system_info.h"
#include "base/version.h"

namespace plax::report {
namespace {

constexpr char kNetwork[] = "WIFI";  // Whatever the network is.

Json::Value ids(uint64_t uid, uint64_t cid) {
  Json::Value event;
  event["uid"] = uid;
  event["cid"] = cid;
  return event;
}

// Each figure keeps the JSON type of the variant's current alternative. An empty report would give
// null, so quality_event() tests for that first.
Json::Value quality_object(const QualityReport& figures) {
  Json::Value object;
  for (const auto& [key, figure] : figures) {
    object[key] = std::visit([](auto value) { return Json::Value(value); }, figure);
  }
  return object;
}

const char* name_of(FunctionPoint point) {
  switch (point) {
    case FunctionPoint::kCustomAudio:
      return "custom_audio";
    case FunctionPoint::kSelfMute:
      return "self_mute";
    case FunctionPoint::kSelfMicMute:
      return "self_mic_mute";
    case FunctionPoint::kSetSpeaker:
      return "set_speaker";
    case FunctionPoint::kStartEarBack:
      return "start_ear_back";
    case FunctionPoint::kSetAllUserAudioMute:
      return "set_all_user_audio_mute";
  }
  // Reached for a number outside the enumerators, such as a cast 7: the entry is then sent with an
  // empty name.
  return "";
}

}  // namespace

std::string envelope(const ReportSession& session, const char* event_key, Json::Value event) {
  Json::Value root;
  Json::Value& common = root["common"];
  common["ver"] = "2.0";
  common["sdk_type"] = "plax";
  common["time"] = time_ms_ftime();
  common["device_id"] = GetDeviceId();
  // Without a session id the key is left out altogether, not sent as an empty text.
  if (!session.session_id.empty()) common["session_id"] = session.session_id;
  root["event"][event_key] = std::move(event);
  return json::compact_line(root);
}

Json::Value login_event(const ConnectCommonInfo& info) {
  Json::Value event;
  // Signed decimal texts here, though numbers in every other report.
  event["uid"] = std::to_string(static_cast<int64_t>(info.uid));
  // The cast makes very large ids negative: 18446744073709551615 is written as "-1".
  event["cid"] = std::to_string(static_cast<int64_t>(info.cid));
  event["time"] = std::to_string(info.login_time_ms);
  event["meeting_mode"] = info.meeting_mode ? 1 : 0;
  event["a_record"] = info.audio_record;
  event["v_record"] = info.video_record;
  event["record_type"] = info.record_type;
  event["host_speaker"] = info.host_speaker;
  event["server_ip"] = info.server_ip;
  event["qos_algorithm"] = info.qos_algorithm;
  event["result"] = info.code == LoginResInfo::kOk        ? 0
                    : info.code == LoginResInfo::kTimeout ? -1
                                                          : -2;
  event["network"] = kNetwork;
  return event;
}

Json::Value quality_event(const ConnectCommonInfo& info) {
  Json::Value event = ids(info.uid, info.cid);
  if (!info.tx_quality.empty()) event["tx"] = quality_object(info.tx_quality);
  // A list that holds one object, while "tx" is the bare object; append() turns the missing key
  // into an array.
  if (!info.rx_quality.empty()) event["rx"].append(quality_object(info.rx_quality));
  return event;
}

Json::Value timeout_event(const ConnectCommonInfo& info,
                          const std::map<std::string, std::string>& detections) {
  Json::Value event = ids(info.uid, info.cid);
  // The key appears with the first address, so an empty list leaves it out. The TURN groups end up
  // in one flat list: {{a, b}, {c}} becomes [a, b, c].
  const auto append = [&](const char* key, const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses) event[key].append(address);
  };
  for (const auto& group : info.turn_addrs) append("turnaddrs", group);
  append("proxyaddrs", info.proxy_addrs);
  append("detectaddrs", info.detect_addrs);
  // Results come in the map's order, sorted by address, and a text that is not a JSON object is
  // passed over. Positions here therefore need not match those in "detectaddrs".
  for (const auto& [address, text] : detections) {
    if (std::optional<Json::Value> result = json::parse_object(text))
      event["detectres"].append(std::move(*result));
  }
  return event;
}

// The event is itself an array, in the order of `changes`, and stays null when there are none. The
// state goes out as text but the time as a number.
Json::Value function_event(const std::vector<FuncPtInfo>& changes) {
  Json::Value event;
  for (const FuncPtInfo& change : changes) {
    Json::Value& entry = event.append(Json::objectValue);
    entry["name"] = name_of(change.point);
    entry["oper"] = std::to_string(change.state);
    entry["time"] = change.time_ms;
  }
  return event;
}

Json::Value device_event(const CompatClientInfo& client, const std::string& compat_id,
                         const std::string& app_key) {
  Json::Value event;
  event["app_key"] = app_key;
  event["sdk_ver"] = kSdkVersion;
  event["platform"] = "PC";
  event["compat_id"] = compat_id;
  event["network"] = kNetwork;
  event["os_ver"] = GetOsVersionName();
  event["manufacturer"] = client.manufacturer;
  event["model"] = client.model;
  return event;
}

Json::Value feedback_event(const ReportSession& session, const FeedbackInfo& feedback) {
  Json::Value event = ids(session.uid, session.cid);
  event["rate"] = feedback.rate;
  event["description"] = feedback.description;
  return event;
}

Json::Value crash_event(const ReportSession& session, const std::string& dump_id) {
  Json::Value event = ids(session.uid, session.cid);
  event["id"] = dump_id;
  return event;
}

}  // namespace plax::report
