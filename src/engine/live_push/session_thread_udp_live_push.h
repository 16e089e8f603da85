// The engine side of one UDP live push: an event-loop thread with the socket toward the live
// server, the paced sender, the congestion controller and the pusher that speaks the protocol.
//
// Threads: the loop thread serves the socket and the timers and does all login work; the front's
// worker thread calls the request and frame operations; the pacer's thread runs its hooks; the
// queries may come from any thread. Destroying the object stops the timers, the loop thread and
// the pacer before anything is freed; the front stops its worker first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/engine_log.h"
#include "base/packet_buffer_pool.h"
#include "engine/congestion/delay_based_bwe.h"
#include "engine/congestion/network_controller.h"
#include "engine/congestion/paced_sender.h"
#include "engine/live_push/live_push_types.h"
#include "engine/live_push/live_rate_control.h"
#include "engine/live_push/live_resend_budget.h"
#include "engine/live_push/live_rtx_responder.h"
#include "engine/live_push/live_server_address.h"
#include "engine/live_push/udp_live_codec.h"
#include "engine/live_push/udp_live_pusher.h"
#include "engine/protocol/relay_messages.h"
#include "engine/protocol/session_config.h"
#include "net/event_loop_thread.h"
#include "net/timers.h"
#include "net/udp_test_sock.h"

namespace plax {

// Where a push writes the engine log when nothing else in the process has set it up, so that a
// push without a call can be diagnosed.
struct LivePushLogSettings {
  EngineLogLevel level = EngineLogLevel::kInfo;
  std::string name = "udpLive";  // The file's name, without ".log".
  // Empty: the working directory. Without one the push leaves the engine log alone.
  std::optional<std::string> directory;
};

// What a live client gives its push.
struct LivePushConfig {
  uint64_t channel_id = 633;  // The pusher's first cid.
  uint64_t client_id = 0;
  LivePushLogSettings log;
  LivePushSettings push;
  int address_type = static_cast<int>(LiveAddressType::kIpPort);
  LiveRateSettings rates;
  // Where the socket and the timers run. Null: on a loop thread of the push's own. A caller that
  // names a loop runs its rounds on one thread from the start to the push's end and none after,
  // since tasks of the push may still wait in it, and keeps it alive until then; a simulation
  // does so under a replaced engine clock.
  Net::EventLoop* loop = nullptr;
};

// A frame on its way from the front to the session; its bytes wait in the front's pool.
struct SendLiveAudioFrameInfo {
  uint32_t sample_rate = 0;
  uint32_t duration_ms = 0;
  uint64_t timestamp = 0;
  PacketBufferPool::Handle buffer_handle = PacketBufferPool::kNoHandle;
};

struct SendLiveVideoFrameInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t timestamp = 0;
  LiveFrameType frame_type = LiveFrameType::kKey;
  PacketBufferPool::Handle buffer_handle = PacketBufferPool::kNoHandle;
};

class SessionThreadUdpLivePush {
 public:
  static constexpr int64_t kLoginRetryMs = 200;
  static constexpr uint32_t kLoginRetries = 20;  // After the first attempt.
  static constexpr int64_t kMonitorIntervalMs = 1000;
  static constexpr int64_t kKeyFrameIntervalMs = 1000;
  static constexpr uint32_t kInitialPacingKbps = 50;
  static constexpr int kSocketBufferBytes = 8 << 20;  // Capped by the system's limits.

  SessionThreadUdpLivePush(LivePushConfig config, PacketBufferPool& audio_pool,
                           PacketBufferPool& video_pool);
  ~SessionThreadUdpLivePush();

  // Starts the loop thread, and on it the socket, the pacer and, for a usable server, the pusher.
  // False when there is no thread to be had. On a loop that the caller runs, this starts them at
  // once, and must be called on that loop's thread.
  bool start();
  void set_callbacks(LivePushCallbacks callbacks);

  // Worker thread.
  void start_live(const RtmpStartLiveReq& request);
  void restart_live(const RtmpStartLiveReq& request);
  void stop_live();
  void send_live_audio(const SendLiveAudioFrameInfo& frame);
  void send_live_video(const SendLiveVideoFrameInfo& frame);

  // Any thread.
  void update_udp_live_server_addr(bool use_given_server, const std::string& server);
  // Before frames flow: the quality model's settings and the modes, then the encoder's bitrate for
  // the picture, in kbit/s.
  void set_video_send_params(const LiveSendParams& params);
  uint32_t get_set_bitrate(uint32_t width, uint32_t height, uint32_t fps);
  LivePushStats get_push_statistics();
  // The network-state record as the last feedback, tick and statistics left it.
  NetstatInfo tx_report() const;
  bool has_pusher() const { return pusher_ != nullptr; }
  // The pusher's cid once the server named one; before that the configured id.
  uint64_t cid() const;
  std::string server_text() const { return server_.text(); }

 private:
  void on_loop_started(Net::EventLoop& loop);
  Net::EventLoop& loop() const;
  LivePushCallbacks callbacks() const;
  std::string make_token(uint32_t token_type, const std::string& given,
                         const std::string& device_id) const;
  void begin_login(PLAX_UDP_LIVE::LoginRequest request, bool restart_monitor);
  void srs_login();
  void on_srs_login_timeout();
  void on_login_answer(std::optional<int32_t> code);

  void send_to_server(ByteView datagram);
  void pace_to_server(ByteView datagram, uint16_t sequence, MediaType type);
  void handle_delay_feedback(PPN::Unpack& body);
  void handle_rtx_packet(PPN::Unpack& body);
  void on_net_monitor_timer();
  void on_paced_packet_sent(const PacedPacket& packet);
  bool make_padding_packet(PacedPacket& packet);
  void start_pace_send_and_bandwidth_detect();
  void report_send_rate(const std::optional<VideoSendRate>& rate);

  const LivePushConfig config_;
  PacketBufferPool& audio_pool_;
  PacketBufferPool& video_pool_;
  LiveServerAddress server_;
  LiveRateControl rate_;
  PLAX_DelayBasedBwe delay_bwe_;
  const std::unique_ptr<NetworkControllerInterface> controller_;
  std::atomic<bool> stopped_{false};

  mutable std::mutex callbacks_mutex_;  // Guards callbacks_; they are called on a copy.
  LivePushCallbacks callbacks_;

  // Declared before what lives on the loop, which it must outlive. Not started when the
  // configuration names a loop.
  BASE::EventLoopThread loop_thread_;
  // Made on the loop thread before `start` returns, and freed after every thread has stopped.
  std::unique_ptr<PacedSender> pacer_;
  std::unique_ptr<UdpTestSock> media_sock_;
  std::unique_ptr<PLAX_UDP_LIVE::UdpLiveCodec> codec_;
  std::unique_ptr<PLAX_UDP_LIVE::UdpLivePusher> pusher_;
  std::unique_ptr<Net::FixedTimer> login_timer_;
  std::unique_ptr<Net::ForeverTimer> net_monitor_timer_;

  // Loop thread.
  PLAX_UDP_LIVE::LoginRequest login_;
  LiveRtxResponder rtx_responder_;
  LiveResendBudget resend_budget_;

  // Worker thread.
  bool video_drop_ = false;
  int64_t last_key_frame_notice_ms_ = 0;

  // The network-state record: the feedback fills its rates, the statistics the rest.
  mutable std::mutex netstat_mutex_;
  NetstatInfo netstat_;

  // The statistics' previous snapshot; its caller's thread.
  std::mutex stats_mutex_;
  int64_t stats_time_ms_ = 0;
  SentBytes stats_sent_;
};

}  // namespace plax
