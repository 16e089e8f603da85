#include "engine/facade/bridge_upcalls.h"

#include <plax/engine.hpp>

#include "base/engine_log.h"

namespace plax {

SessionCallbacks bridge_upcalls(IClientChat& client) {
  SessionCallbacks upcalls;
  // The session says nothing of frames that are only to be decoded.
  upcalls.on_video_frame = [&client](ByteView frame, uint64_t uid, uint32_t frame_id,
                                     VideoFrameType kind) {
    client.OnVideoData(frame, uid, frame_id, static_cast<uint32_t>(kind), /*decode_only=*/false);
  };
  upcalls.video_force_I_frame_callback = [&client](uint32_t cause, VideoSimulcastRes layer) {
    client.OnKeyFrameRequest(cause, layer);
  };
  upcalls.on_video_frame_jump = [&client](uint32_t skip, uint32_t interval,
                                          VideoSimulcastRes layer) {
    client.OnQosVideoLayer(skip, interval, layer);
  };
  upcalls.on_video_bitrate_change = [&client](uint32_t kbps, int32_t fps, float scale,
                                              VideoSimulcastRes layer) {
    client.OnVideoBitrateChange(kbps, fps, scale, layer);
  };
  upcalls.on_p2p_state = [&client](LinkType link) { client.OnP2pState(link); };
  upcalls.on_peer_net_type_change = [&client](NetType type) { client.OnEchoNotify(type); };
  upcalls.on_netstat_change = [&client](uint64_t uid, int16_t level, const NetstatInfo& report) {
    client.OnNetstatChange(uid, level, report);
  };
  upcalls.on_rtmp_start_result = [&client](int code) { client.OnRtmpStartResult(code); };
  upcalls.on_rtmp_stop_result = [&client](int code) { client.OnRtmpStopResult(code); };
  upcalls.on_live_code = [&client](uint16_t code) { client.OnReloginNotify(code); };
  upcalls.on_public_ip_change = [&client](const std::string& address, bool force) {
    client.OnReloginRequest(address, force);
  };
  // The call client learns of a paused high stream through the key-frame requests and remote
  // subscriptions of the layer that stands in for it; the state itself goes to the log.
  upcalls.on_publish_state = [](const std::vector<std::pair<VideoSimulcastRes, bool>>& layers) {
    for (const auto& [layer, paused] : layers) {
      ELOG(kInfo, "[simulcast] publish state: layer %d%s", static_cast<int>(layer),
           paused ? " stands in for the paused high stream" : "");
    }
  };
  // A login that times out is told through the login result, so OnBandwidthNotify stays silent,
  // as do OnTextNotify and OnProtocolIncompatible, which the session never raises.
  return upcalls;
}

}  // namespace plax
