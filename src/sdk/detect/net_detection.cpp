#include "sdk/detect/net_detection.h"

#include <system_error>
#include <utility>

#include "base/file_util.h"
#include "base/json.h"
#include "base/sdk_log.h"
#include "base/thread/post_task.h"
#include "sdk/cloud/event_track.h"
#include "sdk/config/plax_config.h"
#include "sdk/detect/net_detect_manager.h"

namespace plax {
namespace {

// The value of "type" that asks for probes at a video's bit rate.
constexpr int kVideoDetection = 1;

bool event_thread_runs() {
  return ubrik::ThreadMap::GetMessageLoopProxy(thread_id::kVideoChat) != nullptr;
}

void apply_parameters(const Json::Value& parameters, NetDetectInfo& info) {
  info.duration_ms = json::find_exact<int>(parameters, "time").value_or(0);
  info.rate_class = json::find_exact<int>(parameters, "quality_type").value_or(0);
  if (json::find_exact<int>(parameters, "type") == kVideoDetection) {
    info.task_type = PLAX_DETECT_RELAY_VIDEO;
  }
}

}  // namespace

NetDetection::NetDetection(NetDetectionTimes times) : times_(times) {}

NetDetection::~NetDetection() {
  RevokeWeakCallbacks();
  Release();
}

uint64_t NetDetection::NetDetect(int type, std::string address, std::string proxy,
                                 const std::string& json, NetDetectResultFunction on_result,
                                 PLAXNetDetectCallback callback, const void* user_data) {
  NetDetectRequest request{
      {.task_type = type, .address = std::move(address), .proxy = std::move(proxy)},
      std::move(on_result),
      callback,
      user_data};

  uint64_t task_id = 0;
  if (event_thread_runs()) {
    if (request.info.address.empty()) {
      EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kNetDetect);
      request.info.address = ReadAppFile("turn.txt");
    }
    const Json::Value parameters = json::parse_object(json).value_or(Json::Value());
    apply_parameters(parameters, request.info);
    task_id = Start(request, json::find_exact<std::string>(parameters, "app_key")
                                 .value_or(PLAXConfig::GetInstance()->client().app_key));
  }
  if (task_id == 0) request.Refuse();
  return task_id;
}

uint64_t NetDetection::Start(const NetDetectRequest& request, const std::string& app_key) {
  const std::string service_url = PLAXConfig::GetInstance()->GetServerUrl(ServerKind::kNetDetect);
  if (app_key.empty() || (request.info.address.empty() && service_url.empty())) return 0;

  const std::lock_guard lock(mutex_);
  // Asked again under the lock, so that nothing starts behind the release at clean-up.
  if (!event_thread_runs() || !InitNetDetect()) return 0;
  return manager_->StartNetDetect(request, service_url, app_key);
}

bool NetDetection::InitNetDetect() {
  if (manager_) return true;
  log_info("init net detect");
  const ClientSettings client = PLAXConfig::GetInstance()->client();
  const bool detailed = client.log_level == static_cast<int>(SdkLogLevel::kDetail);
  const auto on_idle = [release = MakeWeakCallback(&NetDetection::DelNetDetect, this, false),
                        delay = times_.idle] {
    ubrik::PostDelayedTask(thread_id::kVideoChat, release, delay);
  };
  try {
    manager_ = std::make_unique<NetDetectManager>(client.data_folder, detailed, on_idle,
                                                  times_.address_query);
  } catch (const std::system_error& error) {
    log_error("init net detect failed: {0}", error.what());
  }
  return manager_ != nullptr;
}

void NetDetection::DelNetDetect(bool force) {
  // Destroyed outside the lock: that waits for a callback under way, which may want the lock.
  std::unique_ptr<NetDetectManager> released;
  const std::lock_guard lock(mutex_);
  if (!manager_ || (!force && !manager_->idle())) return;
  log_info("del net detect");
  released = std::move(manager_);
}

}  // namespace plax
