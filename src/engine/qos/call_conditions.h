#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>

#include "engine/protocol/qos_strategy.h"
#include "engine/protocol/super_header.h"
#include "engine/qos/qos_params.h"

namespace plax {

// Nothing allocates a rate to a middle or a low stream in kThreeStreams.
enum class SimulcastMode : int32_t { kOneStream = 0, kHighAndLow = 1, kThreeStreams = 2 };

// The facts about a call that steer quality control.
struct CallConditions {
  static constexpr uint16_t kFirstVersionWithFeedback = 32;
  static constexpr uint16_t kFirstTransportWideVersion = 52;

  bool meeting_mode = false;
  bool bbr_mode = true;
  bool no_arq = false;  // the session saves memory
  bool rtmp_live = false;
  bool audience_mode = false;
  CallMode voip_mode = CallMode::kAudio;
  SimulcastMode simulcast_mode = SimulcastMode::kOneStream;
  uint16_t peer_version = kProtocolVersion;  // of the last member to join
  uint16_t meeting_min_version = kProtocolVersion;
  int32_t member_count = 0;
  NetType net_type = NetType::kUnknown;
  NetType peer_net_type = NetType::kUnknown;

  bool arq_usable = false;     // lost packets are asked for again
  bool audio_red_mode = true;  // the peers understand redundant audio,
  bool red_suspended = false;  // but the relay does not
  bool pace_send_and_bandwidth_detect_flag = false;
  bool is_recv_feedback = false;  // a delay feedback has come, at any time
  bool remoteInompatible = false;

  QosStrategy strategy;
  QosModes modes;
  EncodeMode encode_mode = EncodeMode::kBalanced;
  // The mode that the video settings in force amount to. Never kShareDoc.
  EncodeMode video_quality_mode = EncodeMode::kBalanced;
  bool share_doc = false;

  bool is_video() const { return voip_mode == CallMode::kVideo; }
  bool pacing() const { return pace_send_and_bandwidth_detect_flag; }
  bool uses_red() const { return audio_red_mode && !red_suspended; }
  // In these modes a stream shrinks its picture to stay within the bandwidth ceiling.
  bool scales_resolution() const { return video_quality_mode <= EncodeMode::kBalanced; }

  // The oldest protocol that our media must suit.
  uint16_t media_version() const { return meeting_mode ? meeting_min_version : peer_version; }
  // Two releases left out delay feedback and the newer FEC.
  bool peer_is_reduced() const { return peer_version == 40 || peer_version == 43; }
  bool controller_usable() const { return strategy.controller_path && !peer_is_reduced(); }
  bool peer_gives_feedback() const {
    return meeting_mode || peer_version >= kFirstVersionWithFeedback || is_recv_feedback;
  }
  bool use_transport_wide_feedback() const {
    return meeting_mode || peer_version >= kFirstTransportWideVersion;
  }
  bool is_remote_bwe_compatible(const SUPER_HEADER& header) const {
    return meeting_mode || header.version >= kFirstTransportWideVersion;
  }
};

}  // namespace plax
