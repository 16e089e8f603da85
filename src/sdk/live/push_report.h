// The statistics report of a live push: a sample every 2 s, and the document that carries 30 of
// them to the statistics service. The key spellings ("ptks", "total_precent") are what the service
// reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/live_push/live_push_types.h"

namespace plax_livestream {

struct PushSample {
  int32_t app_memory_kb = 0;
  double app_memory_percent = 0;
  double memory_load_percent = 0;
  double system_cpu_percent = 0;
  double app_cpu_percent = 0;
  int32_t processor_count = 0;
  plax::LivePushStats push;
  int32_t video_encode_width = 0;
  int32_t video_encode_height = 0;
  int32_t video_encode_ms = 0;  // What the last picture's and the last AAC frame's encoding took.
  int32_t audio_encode_ms = 0;
};

struct PushReportHeading {
  int64_t create_time_ms = 0;
  std::string device_id;
  std::string push_url;
  std::string turn_url = "0:0:0:0";  // The server in use.
  uint64_t session_id = 0;           // The push's cid.
};

// Reads the process's memory and CPU figures into a sample with the push's snapshot.
PushSample TakeSample(const plax::LivePushStats& push, int width, int height);

// The report's JSON, compact, keys sorted, without a final line feed.
std::string PushReportJson(const PushReportHeading& heading,
                           const std::vector<PushSample>& samples);

}  // namespace plax_livestream
