#pragma once

#include <plax/plax.h>

#include <functional>
#include <string>

#include "engine/probe/net_detect_task.h"

namespace plax {

// For the library's own detections. The JSON is empty unless the code is PLAX_DETECT_DONE.
using NetDetectResultFunction =
    std::function<void(const NetDetectResult& result, const std::string& json)>;

// A detection and those who wait for it, each of whom may be absent. They may start another
// detection, so no lock must be held while they are told.
struct NetDetectRequest {
  // On the event thread.
  void Answer(const NetDetectResult& result) const;
  // On any thread: tells the result function at once, and the application on the event thread.
  void Refuse() const;

  NetDetectInfo info;
  NetDetectResultFunction on_result;
  PLAXNetDetectCallback callback = nullptr;
  const void* user_data = nullptr;
};

}  // namespace plax
