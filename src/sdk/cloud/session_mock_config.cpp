/*
 * Reads a developer's switches from a JSON file in the module's folder and hands out copies of
 * them under a lock. Reload() resets before it loads, while Load() alone adds to what is there:
 * absent or mistyped members keep their value, and receivers are appended.
 */
#include "sdk/cloud/session_mock_config.h"

#include "base/file_util.h"
#include "base/json.h"

namespace plax {

void PLAXSessionMockConfig::Reload() {
  {
    const std::lock_guard lock(mutex_);
    settings_ = {};
  }
  // A missing file gives an empty text, which Load() refuses, so the defaults stand. The lock
  // above is released first because Load() takes it again.
  Load(ubrik::ReadFileToString(ubrik::GetCurrentModuleDirectory() + "session_mock_config.json")
           .value_or(""));
}

bool PLAXSessionMockConfig::Load(std::string_view text) {
  const std::optional<Json::Value> root = json::parse_object(text);
  if (!root) return false;
  const auto take = [&]<typename T>(std::string_view key, T& value) {
    value = json::find_exact<T>(*root, key).value_or(value);
  };
  const std::lock_guard lock(mutex_);
  take("enable_engine_log_trace", settings_.enable_engine_log_trace);
  take("enable_mock", settings_.enable_mock);
  take("mock_type", settings_.mock_type);
  for (const Json::Value& entry : json::array(*root, "mock_receivers")) {
    int64_t uid = 0;
    int layer = 0;
    // A receiver that lacks either member is left out whole.
    if (entry.isObject() && json::read(entry, "uid", uid) &&
        json::read(entry, "video_simulcast_res", layer)) {
      settings_.mock_receivers.push_back({uid, static_cast<VideoSimulcastRes>(layer)});
    }
  }
  return true;
}

SessionMockSettings PLAXSessionMockConfig::settings() const {
  const std::lock_guard lock(mutex_);
  return settings_;
}

}  // namespace plax
