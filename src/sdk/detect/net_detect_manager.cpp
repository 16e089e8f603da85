#include "sdk/detect/net_detect_manager.h"

#include <chrono>
#include <utility>

#include "base/json.h"
#include "base/sdk_log.h"
#include "base/thread/post_task.h"
#include "sdk/cloud/http_request.h"

namespace plax {
namespace {

constexpr int kAnswerOk = 200;

// For results that come on other threads: the call of `function` is posted to the event thread.
auto on_event_thread(auto function) {
  return [function = std::move(function)](const auto&... arguments) {
    ubrik::PostTask(thread_id::kVideoChat, std::bind_front(function, arguments...));
  };
}

std::string first_text(const Json::Value& answer, std::string_view key) {
  const Json::Value& list = json::array(answer, key);
  return list.empty() ? "" : json::convert<std::string>(list[0]).value_or("");
}

}  // namespace

NetDetectManager::NetDetectManager(const std::string& log_folder, bool detailed_log,
                                   std::function<void()> on_idle,
                                   ubrik::TimeDelta address_query_timeout)
    : on_idle_(std::move(on_idle)), address_query_timeout_(address_query_timeout) {
  if (log_folder.empty()) return;
  const EngineLogLevel level = detailed_log ? EngineLogLevel::kDebug : EngineLogLevel::kInfo;
  log_.open(
      {.level = static_cast<uint32_t>(level), .directory = log_folder, .name = "plax_net_detect"});
}

uint64_t NetDetectManager::StartNetDetect(NetDetectRequest request, const std::string& service_url,
                                          const std::string& app_key) {
  std::unique_lock lock(mutex_);
  const uint64_t task_id = request.info.task_id = ++last_task_id_;
  requests_[task_id] = request;
  lock.unlock();

  if (request.info.address.empty()) {
    QueryAddress(task_id, service_url + "?appkey=" + EscapeQueryValue(app_key));
  } else {
    AddNetDetectTask(request.info);
  }
  return task_id;
}

bool NetDetectManager::idle() const {
  const std::lock_guard lock(mutex_);
  return requests_.empty();
}

void NetDetectManager::QueryAddress(uint64_t task_id, const std::string& url) {
  const HttpCompletion done =
      on_event_thread(MakeWeakCallback(&NetDetectManager::OnNetDetectInfo, this, task_id));
  const auto timeout_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(address_query_timeout_).count();
  if (!HttpRequest(url, "", done)
           .AsPost(kFormContentType)
           .SetTimeout(static_cast<int>(timeout_ms))
           .Post()) {
    done(false, 0, "");
  }
}

void NetDetectManager::OnNetDetectInfo(uint64_t task_id, bool ok, int http_code,
                                       const std::string& body) {
  const std::optional<Json::Value> answer = json::parse_object(body);
  if (!ok || !answer || json::get<int>(*answer, "code") != kAnswerOk) {
    log_error("request netdetect info err!ret {0}|{1}, {2}", ok, http_code, body);
    if (const auto request = TakeRequest(task_id)) request->Refuse();
    if (idle()) on_idle_();
    return;
  }

  const std::lock_guard lock(mutex_);
  const auto pending = requests_.find(task_id);
  if (pending == requests_.end()) return;
  NetDetectInfo& info = pending->second.info;
  info.address = first_text(*answer, "turnaddrs");
  info.proxy = first_text(*answer, "proxyaddrs");
  AddNetDetectTask(info);
}

void NetDetectManager::AddNetDetectTask(const NetDetectInfo& info) {
  log_detail("add net detect task");
  session_.add_task(
      {info, on_event_thread(MakeWeakCallback(&NetDetectManager::OnTaskResult, this))});
}

void NetDetectManager::OnTaskResult(const NetDetectResult& result) {
  if (const auto request = TakeRequest(result.task_id)) request->Answer(result);
  if (idle()) on_idle_();
}

std::optional<NetDetectRequest> NetDetectManager::TakeRequest(uint64_t task_id) {
  const std::lock_guard lock(mutex_);
  const auto pending = requests_.find(task_id);
  if (pending == requests_.end()) return std::nullopt;
  NetDetectRequest request = std::move(pending->second);
  requests_.erase(pending);
  return request;
}

}  // namespace plax
