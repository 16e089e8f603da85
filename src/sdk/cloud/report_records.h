// What the reports are made from.
#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace plax {

// The call that reports belong to. Outside a call the ids are 0 and the session id is empty.
struct ReportSession {
  uint64_t uid = 0;
  uint64_t cid = 0;
  std::string session_id;
};

// How a call connected.
struct ConnectCommonInfo {
  uint64_t uid = 0;
  uint64_t cid = 0;
  std::vector<std::vector<std::string>> turn_addrs;
  std::vector<std::string> proxy_addrs;
  std::vector<std::string> detect_addrs;
  int code = 0;  // The login result; see LoginResInfo.
  bool meeting_mode = false;
  bool audio_record = false;  // By the service.
  bool video_record = false;
  int record_type = -1;
  bool host_speaker = false;
  std::string server_ip = "0.0.0.0";
  std::string qos_algorithm;
  int64_t login_time_ms = 0;  // Wall clock.
  QualityReport tx_quality;
  QualityReport rx_quality;
};

enum class FunctionPoint {
  kCustomAudio = 1,
  kSelfMute = 2,
  kSelfMicMute = 3,
  kSetSpeaker = 4,
  kStartEarBack = 5,
  kSetAllUserAudioMute = 6,
};

struct FuncPtInfo {
  FunctionPoint point;
  int state = 0;
  int64_t time_ms = 0;  // Wall clock.
};

struct FeedbackInfo {
  int rate = 0;
  std::string description;
  bool commit_log = false;  // Attach the logs.
};

}  // namespace plax
