#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/singleton.h"

namespace plax {

struct MockReceiver {
  int64_t uid = 0;
  VideoSimulcastRes video_simulcast_res = VideoSimulcastRes::kHigh;
};

struct SessionMockSettings {
  bool enable_engine_log_trace = false;  // Calls run with engine log level 8.
  bool enable_mock = false;
  int mock_type = 0;
  std::vector<MockReceiver> mock_receivers;
};

// A developer's switches, from "session_mock_config.json" in the library's folder. Thread-safe.
class PLAXSessionMockConfig : public ubrik::Singleton<PLAXSessionMockConfig> {
 public:
  // Back to the defaults, and then the file if there is one.
  void Reload();
  // Takes the members that have the right type. False unless the text is a JSON object.
  bool Load(std::string_view text);

  SessionMockSettings settings() const;

 private:
  mutable std::mutex mutex_;
  SessionMockSettings settings_;
};

}  // namespace plax
