#pragma once

#include <plax/plax.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/time_util.h"
#include "base/weak_callback.h"
#include "sdk/detect/net_detect_request.h"

namespace plax {

class NetDetectManager;

struct NetDetectionTimes {
  // How long the manager stays after its last answer.
  ubrik::TimeDelta idle = std::chrono::seconds(10);
  // The address service's answer ends a detection that waits for it, so it must come or fail.
  ubrik::TimeDelta address_query = std::chrono::seconds(10);
};

// The entry to network detection. It makes the manager, with its thread, for the first request and
// releases it after an idle time. Thread-safe; callbacks may start further detections.
class NetDetection : public ubrik::SupportWeakCallback {
 public:
  explicit NetDetection(NetDetectionTimes times = {});
  ~NetDetection() override;

  // The arguments are those of plax_net_detect_ex. Returns the task's id; `on_result` and
  // `callback`, where given, are then called once, on the event thread. A refusal returns 0 and
  // calls `on_result` at once. Everything is refused while the event thread does not run, and
  // `callback` then hears nothing.
  uint64_t NetDetect(int type, std::string address, std::string proxy, const std::string& json,
                     NetDetectResultFunction on_result, PLAXNetDetectCallback callback,
                     const void* user_data);

  // Ends all detections without an answer, and waits for their threads and child processes. At
  // clean-up, call it after the event thread has stopped: no new one can start then.
  void Release() { DelNetDetect(true); }

 private:
  uint64_t Start(const NetDetectRequest& request, const std::string& app_key);
  bool InitNetDetect();
  void DelNetDetect(bool force);

  const NetDetectionTimes times_;
  std::mutex mutex_;  // Guards the pointer, and keeps a release apart from a start.
  std::unique_ptr<NetDetectManager> manager_;
};

}  // namespace plax
