#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/engine_log.h"
#include "base/time_util.h"
#include "base/weak_callback.h"
#include "engine/probe/net_detect_session_thread.h"
#include "sdk/detect/net_detect_request.h"

namespace plax {

// Takes detection requests from their start to their answer, which comes on the event thread with
// no lock held. Thread-safe. Destroying it drops the pending requests without an answer.
class NetDetectManager : public ubrik::SupportWeakCallback {
 public:
  // Without a folder there is no detection log. `on_idle` runs on the event thread whenever the
  // last pending request has been answered. An address query that has no answer within
  // `address_query_timeout` is refused. Throws std::system_error when the process is out of
  // descriptors.
  NetDetectManager(const std::string& log_folder, bool detailed_log, std::function<void()> on_idle,
                   ubrik::TimeDelta address_query_timeout);
  ~NetDetectManager() override { RevokeWeakCallbacks(); }

  // Returns the task's id, and never answers from inside this call. A request without an address
  // gets one from the service at `service_url`.
  uint64_t StartNetDetect(NetDetectRequest request, const std::string& service_url,
                          const std::string& app_key);
  bool idle() const;

 private:
  void QueryAddress(uint64_t task_id, const std::string& url);
  void OnNetDetectInfo(uint64_t task_id, bool ok, int http_code, const std::string& body);
  void AddNetDetectTask(const NetDetectInfo& info);
  void OnTaskResult(const NetDetectResult& result);
  // Nothing for a request that has been answered already.
  std::optional<NetDetectRequest> TakeRequest(uint64_t task_id);

  const std::function<void()> on_idle_;
  const ubrik::TimeDelta address_query_timeout_;

  mutable std::mutex mutex_;  // Guards the two below.
  std::map<uint64_t, NetDetectRequest> requests_;
  uint64_t last_task_id_ = 0;

  EngineLogger log_;
  NetDetectSessionThread session_{log_};
};

}  // namespace plax
