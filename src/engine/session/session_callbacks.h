// Everything that a session tells, or asks of, the media engine.
#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "engine/protocol/video_frame_head.h"

namespace plax {

// Any of them may be empty. They are fixed when the session starts, and none is called once
// `stop_loop` has returned. Unless a group says otherwise they run on the session thread. A
// callback must not destroy the session.
struct SessionCallbacks {
  template <typename Signature>
  using Callback = std::function<Signature>;

  // The relay.
  Callback<void(const LoginResInfo&)> on_login_result{};
  // An answer while logged in: to a relogin that the relay asked for, or from a further relay.
  Callback<void(const LoginResInfo&)> on_relogin_result{};
  Callback<void(DisconnectReason)> on_disconnect{};
  Callback<void()> on_logout_done{};
  // The relay sees us at `address`. `force`: it insists, and the engine should log in again.
  Callback<void(const std::string& address, bool force)> on_public_ip_change{};
  // Session packets sent to this loopback port are handled like the relay's notices.
  Callback<void(uint16_t port)> on_notify_port{};

  // The bypass live.
  Callback<void(int code)> on_rtmp_start_result{};
  Callback<void(int code)> on_rtmp_stop_result{};
  Callback<void(uint16_t code)> on_live_code{};

  // The other side of a two-party call.
  Callback<void(const ConnectInfo&)> on_connect{};
  Callback<void(LinkType)> on_p2p_state{};
  Callback<void(NetType)> on_peer_net_type_change{};

  // Members. A network level runs from 0, the best, to 3; `uid` may be our own.
  Callback<void(uint64_t uid, const PeopleJoinInfo&)> on_people_join{};
  Callback<void(uint64_t uid, LeaveType)> on_people_leave{};
  Callback<void(uint64_t uid, int16_t level, const NetstatInfo&)> on_netstat_change{};

  // Publishing and subscribing; a code is 0 or -1.
  Callback<void(const PerLayer<qal::VoVideoProfile>&, int code)> on_publish_result{};
  Callback<void(int code)> on_unpublish_result{};
  Callback<void(uint64_t uid, VideoSimulcastRes, int code)> on_subscribe_result{};
  Callback<void(uint64_t uid, VideoSimulcastRes, int code)> on_unsubscribe_result{};
  Callback<void(int code)> on_subscribe_audio_result{};
  Callback<void(int code)> on_unsubscribe_audio_result{};
  Callback<void(uint64_t uid, const std::vector<VideoSimulcastRes>&)> on_remote_publish{};
  Callback<void(uint64_t uid)> on_remote_unpublish{};
  Callback<void(const std::vector<qal::VoVideoRemoteSubInfo>&)> on_remote_subscribe{};
  Callback<void()> on_remote_unsubscribe{};
  // Each stream that somebody receives, and whether it stands in for our paused high stream.
  Callback<void(const std::vector<std::pair<VideoSimulcastRes, bool>>&)> on_publish_state{};

  // Received media, and the state of its playout. On any of the session's threads.
  Callback<void(ByteView packet, uint64_t uid, uint32_t packet_id, uint32_t delay_hint,
                bool retransmitted, bool redundant)>
      on_audio_packet{};
  // `frame` begins with its head.
  Callback<void(ByteView frame, uint64_t uid, uint32_t frame_id, VideoFrameType kind)>
      on_video_frame{};
  Callback<void(uint64_t uid, int64_t delay_ms)> set_audio_extra_delay{};
  Callback<int64_t(uint64_t uid)> last_decoded_audio_sequence{};
  Callback<int64_t(uint64_t uid)> last_decoded_audio_time_tag{};
  // False when the member has no jitter buffer yet, or it refuses the delay.
  Callback<bool(uint64_t uid, int delay_ms)> set_audio_minimum_delay{};
  Callback<bool(uint64_t uid)> is_audio_output_muted{};

  // Orders for the encoders. On any of the session's threads.
  Callback<void(uint32_t length_ms)> set_audio_packet_length{};
  Callback<void(uint32_t rate_hz)> set_audio_sample_rate{};
  Callback<void(uint32_t kbps)> set_audio_bitrate{};
  // The share of our audio that the far end misses, for the encoder to protect its frames against.
  Callback<void(uint32_t percent)> on_packet_loss_rate{};
  Callback<void(uint32_t kind, VideoSimulcastRes)> video_force_I_frame_callback{};
  Callback<void(uint32_t enable, uint32_t interval, VideoSimulcastRes)> on_video_frame_jump{};
  Callback<void(uint32_t kbps, int32_t fps, float resolution_ratio, VideoSimulcastRes)>
      on_video_bitrate_change{};

  // How long a frame spent in the engine. On any of the session's threads.
  Callback<void(VideoSimulcastRes, const qal::VoMSenderDelay&, uint32_t size, uint64_t gap_ms)>
      on_frame_sent{};
  Callback<void(uint64_t uid, const qal::VoMReceiverDelay&, uint32_t size, uint64_t gap_ms)>
      on_frame_received{};
};

template <typename Signature, typename... Arguments>
void call_if_set(const std::function<Signature>& callback, Arguments&&... arguments) {
  if (callback) callback(std::forward<Arguments>(arguments)...);
}

}  // namespace plax
