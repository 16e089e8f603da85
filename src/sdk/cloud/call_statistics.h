// What a call measures in each two-second cycle, and the batch in which it is reported.
#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/cloud/compat_key_table.h"

namespace plax {

// The sending side.
struct VoipStaticInfo {
  struct Layer {
    bool published = false;
    bool subscribed = false;
    bool long_drop = false;  // The sender drops frames continuously.
    int target_fps = 0;
    int sent_fps = 0;
    int skipped_fps = 0;  // By the encoder.
    int encoder_target_kbps = 0;
    int sent_kbps = 0;  // The encoder's output; `network.layers` has the rate on the wire.
    int width = 0;
    int height = 0;
  };
  PerLayer<Layer> layers;

  int frame_rate = 0;  // The setting.
  int applied_quality = 0;
  int max_encode_kbps = 0;
  int captured_fps = 0;
  int refused_fps = 0;

  int audio_fps = 0;
  int audio_sent_kbps = 0;  // The encoder's output.
  int local_level = 0;      // The loudest sent in the cycle,
  int device_level = 0;     // and the loudest captured.

  int total_cpu_percent = 0;
  int own_cpu_percent = 0;
  int memory_kb = 0;

  NetstatInfo network;
};

struct AudioRecvSample {
  uint64_t uid = 0;
  int gap_frames = 0;    // Concealed for want of a packet,
  int total_frames = 0;  // out of these.
  int network_kbps = 0;
  int payload_kbps = 0;
  int peak_level = 0;
  int stuck_ms = 0;  // -1 while audio is not subscribed.
  AudioRecvStatInfo::Network jitter_buffer;
  RxReportInfo report;
  VideoRecvStatInfo sync;
};

struct VideoRecvSample {
  uint64_t uid = 0;
  int decoded_fps = 0;
  int64_t max_frame_interval_ms = 0;
  int width = 0;
  int height = 0;
  int network_kbps = 0;
  int payload_kbps = 0;
  int low_level_stalls = 0;
  int high_level_stalls = 0;
  int stalls = 0;
  int freeze_ms = 0;
  RxReportInfo report;
  VideoRecvStatInfo sync;
};

// One for each member, also one who sends nothing.
struct NetRecvSample {
  uint64_t uid = 0;
  RxReportInfo report;
};

struct RxTxSample {
  std::vector<AudioRecvSample> audio;
  std::vector<VideoRecvSample> video;
  std::vector<NetRecvSample> net;
  int playout_level = 0;  // The loudest in the cycle.
  int captured_audio_ms = 0;
  int played_audio_ms = 0;
  int period_ms = 0;
  VoipStaticInfo sending;
};

struct RxTxInfo {
  std::vector<RxTxSample> samples;  // Oldest first; none in the batch that tells the login result.
  int connect_state = 0;
  uint64_t uid = 0;
  uint64_t cid = 0;
  std::string push_url;
  std::string turn_ip = "0.0.0.0";
  std::string proxy_ip;
  std::string device = "PC";
  bool p2p = false;
  bool live = false;
  bool meeting = false;
  int simulcast_mode = 0;
  int video_adaptive_strategy = 0;
  int64_t signalling_time_ms = -1;  // Reported when above 0.
  int64_t connect_time_ms = -1;
  CompatKeyTable compat;
};

}  // namespace plax
