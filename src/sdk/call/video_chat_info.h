#pragma once

#include <plax/chat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plax {

// All that is known about a call before its controller exists. The application's JSON fills it
// first, and most fields have the name of their key there; the channel service and the call manager
// add the rest.
struct VideoChatInfo {
  int64_t uid = 0;
  int64_t cid = 0;
  std::string channel_name;
  std::map<uint64_t, std::string> uid_accounts;
  PLAXEventCallback callback = nullptr;
  const void* user_data = nullptr;

  PLAXChatMode chat_mode = PLAX_CHAT_AUDIO;
  bool meeting_mode = false;
  bool viewer_mode = false;
  bool rts_flag = false;  // Forces automatic publishing and subscribing.
  bool p2p_connect = false;
  bool keep_calling = false;
  bool tarsel_sdk = false;
  uint16_t os_type = 4;
  int server_sub_fb_stategy = 2;

  // From the channel service.
  std::string channel_token;
  std::string turn_token;
  std::vector<std::vector<std::string>> turn_list;  // One group of addresses for each relay.
  std::vector<std::string> sturn_list;
  std::vector<std::string> proxy_list;
  std::vector<std::string> reproxy_list;
  std::vector<std::string> detect_list;
  std::string webrtc;
  std::string config;  // JSON
  int source = 0;
  bool grey = false;

  // Wall-clock milliseconds, for the reports.
  int64_t signalling_time = 0;
  int64_t request_time = 0;
  int64_t start_time = 0;

  bool custom_audio = false;
  int audio_mode = 0;
  int audio_parameter_enc = 0;  // Replaces the list of audio encoders when above 0.

  bool custom_video = false;
  bool rotate_remote_video = true;
  int v_encode_mode = PLAX_ENCODE_SHARP;
  int max_video_rate = 0;
  int video_quality = PLAX_QUALITY_DEFAULT;
  int frame_rate = PLAX_FPS_DEFAULT;
  int frame_scale_type = PLAX_CROP_NONE;

  int stream_encrypt_type = PLAX_ENCRYPT_NONE;
  std::string stream_encrypt_token;

  // Recording by the service.
  bool record = false;
  bool video_record = false;
  int record_type = 0;
  bool r_host_speaker = false;

  // The service's live push of a meeting.
  bool bypass_rtmp = false;
  bool bypass_is_host = false;
  bool rtmp_record = false;
  std::string rtmp_url;
  int split_mode = 0;
  std::string custom_layout;
};

}  // namespace plax
