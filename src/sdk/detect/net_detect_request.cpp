#include "sdk/detect/net_detect_request.h"

#include "base/json.h"
#include "base/thread/post_task.h"

namespace plax {
namespace {

std::string result_json(const NetDetectInfo& info, const NetDetectResult& result) {
  Json::Value root;
  root["task_id"] = Json::UInt64{result.task_id};
  root["loss"] = result.loss;
  root["rttmax"] = result.rtt_max;
  root["rttmin"] = result.rtt_min;
  root["rttavg"] = result.rtt_avg;
  root["rttmdev"] = result.rtt_mdev;
  root["detailinfo"] = result.info;
  root["timestamp"] = Json::Int64{time_ms_ftime()};
  root["tasktype"] = info.task_type;
  root["ip"] = info.address;
  root["proxyip"] = info.proxy;
  // The report service expects these of every desktop client.
  root["ostype"] = "PC";
  root["nettype"] = "WIFI";
  root["mccmnc"] = 46001;
  return json::compact_line(root);
}

}  // namespace

void NetDetectRequest::Answer(const NetDetectResult& result) const {
  const std::string json = result.code == PLAX_DETECT_DONE ? result_json(info, result) : "";
  if (callback) callback(result.code, json.c_str(), user_data);
  if (on_result) on_result(result, json);
}

void NetDetectRequest::Refuse() const {
  if (callback) {
    ubrik::PostTask(thread_id::kVideoChat,
                    std::bind_front(callback, PLAX_DETECT_REFUSED, nullptr, user_data));
  }
  if (on_result) on_result({.code = PLAX_DETECT_REFUSED}, "");
}

}  // namespace plax
