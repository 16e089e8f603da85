#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/protocol/relay_messages.h"
#include "engine/protocol/session_config.h"
#include "engine/session/outgoing_video.h"
#include "engine/session/session_callbacks.h"
#include "engine/session/session_timing.h"
#include "engine/video/video_jitter_stats.h"

namespace plax {

enum class EncodeMode : int32_t;
struct QosParams;
class SessionMedia;
class SessionThreadPLAX;

// The bytes that have passed a session's socket.
struct SessionTraffic {
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
};

// Whether the process's media engine is up. The engine sets it right before it starts its session
// and clears it once it has torn the session down; while it is clear, the facade operations that
// need the engine return at once, without a word in the log.
bool engine_started();
void set_engine_started(bool started);
// Sets it; false, changing nothing, when it was set already.
bool claim_engine_started();

// The media engine's face of a session. Operations may come from any thread, its callbacks
// included, and do not wait for the session; without one, or once it is logging out, they do
// nothing. Those that the engine steers (login, logout, the layers to publish, the audio
// subscription) then return quietly; the others say so in the log, unless the engine has not
// started. Starting and stopping must not overlap with anything else.
class Session_PLAX {
 public:
  Session_PLAX();
  ~Session_PLAX();

  // Replaces a running session. False when the new one gets no thread.
  bool start_session(SessionConfig config, SessionCallbacks callbacks,
                     const SessionTiming& timing = {});
  // Waits for the session's threads and frees it. Not from one of its callbacks.
  void stop_session();

  // Before the login. `type` is an AES method of EncryptMethodTable, or 0 for none.
  void set_encrypt(uint32_t type, std::string key);
  // Chooses the video strategy, and returns its usual settings for the caller to adjust.
  QosParams set_encode_mode(EncodeMode mode, bool low_energy);
  // The first login waits for this.
  void init_qos_param(const QosParams& params);

  void login();
  void relogin();
  void logout(const LogoutReq& playout);
  void update_rtmp_url(std::string url);

  // These three return 1 when there is nothing to send, else 0. Media begins with its head, and is
  // copied before they return.
  int send_audio_packet(ByteView packet);
  int send_video_packet(ByteView frame, const OutgoingVideoInfo& info);
  // A JSON notice for one member, always through the relay.
  int send_app_data(std::string text, uint64_t target_id);

  // Each is answered through its result callback.
  void set_video_simulcast(PerLayer<qal::VoVideoProfile> layers);
  void unpublish_video();
  void subscribe_video(uint64_t uid, VideoSimulcastRes layer);
  void unsubscribe_video(uint64_t uid);
  void subscribe_audio();
  void unsubscribe_audio();

  // These two also start or stop pacing, as the new role needs.
  void set_voip_mode(CallMode mode);
  void set_audience_mode(bool audience);
  // The most that video may take. -1 is the default, and 0 keeps the limit.
  void set_video_rate_threshold(int32_t max_kbps);
  // What a layer's encoder really produced in the last period.
  void set_video_encode_info(VideoSimulcastRes layer, uint32_t real_bitrate,
                             uint32_t encode_frame_rate, uint32_t jump_frame_rate);
  // The kbit/s that a layer's encoder should start with; 0 without a session.
  uint32_t get_set_bitrate_by_resolution(VideoSimulcastRes layer,
                                         const qal::VoVideoProfile& profile);

  // While off, the member's frames are thrown away.
  void enable_video_jitterbuffer(uint64_t uid, bool enable);
  // Asks the member for a key frame.
  void video_jb_call(uint64_t uid);

  // Whether a session runs and is not stopping; when not, the log says so. For the engine's own
  // check before the operations above that refuse quietly.
  bool can_act() const { return running_session() != nullptr; }

  // The rest also answers after the logout, and gives an empty record without a session.
  bool is_logged_in() const;
  // These three are empty unless logged in.
  SessionIpInfo ip_info() const;
  NetstatInfo get_tx_report() const;
  RxReportInfo get_rx_report(uint64_t uid);
  // The means of what `get_rx_report` has handed out in a two-party call.
  QualityReport get_quality_report() const;
  SessionTraffic traffic() const;
  // The layer of the member's video that is, or was last, being received.
  std::optional<VideoSimulcastRes> subscribed_layer(uint64_t uid) const;
  // Both start a new period, and are empty for a member whose video is not subscribed to.
  VideoJitterStatInfo get_video_jitter_stat(uint64_t uid);
  VideoRecvStatInfo get_video_recv_stat(uint64_t uid);

  // The media half of the running session, or null. Valid until the session stops.
  SessionMedia* media() const { return media_; }
  // Runs `step` on the session thread, where the media half's own steps run, unless it has stopped.
  void run_on_media(std::function<void(SessionMedia&)> step);

 private:
  // Null when there is no session that could still act: quietly while the engine has not started,
  // else with a line in the log.
  SessionThreadPLAX* running_session() const;
  // Null, without a word, when there is no session or it is stopping.
  SessionThreadPLAX* quiet_session() const;
  SessionMedia* running_media() const { return running_session() ? media_ : nullptr; }
  SessionMedia* quiet_media() const { return quiet_session() ? media_ : nullptr; }
  // Runs `step(*media)` on the session thread, unless `media` is null.
  template <typename Step>
  void post_to_media(SessionMedia* media, Step step);

  std::unique_ptr<SessionThreadPLAX> session_;
  SessionMedia* media_ = nullptr;  // Owned by `session_`.
};

}  // namespace plax
