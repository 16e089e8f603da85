/*
 * Runs one live push from login to stop. Frames come in from the caller, take their FEC settings
 * from the rate control, and are packetized by the pusher, whose media datagrams pass through the
 * pacer while control datagrams go straight to the socket. The server's feedback goes through the
 * delay estimator and the controller into the rate control, which sets the pacer's rate and
 * reports the encoder's. Work is split between the loop thread, the pacer's thread for its hooks,
 * and the callers' threads. `start` comes first, as it builds the pacer, socket, timers and
 * pusher; `stopped_`, once set, turns sends and answers away.
 */
#include "engine/live_push/session_thread_udp_live_push.h"

#include <cmath>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/live_push/live_packetizer.h"
#include "engine/live_push/login_token.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/wire.h"

namespace plax {
namespace {

using PLAX_UDP_LIVE::PacketType;

constexpr const char* kDefaultPort = ":44400";
constexpr const char* kTestPort = ":30001";
constexpr int32_t kLiveProtocolVersion = 49;

FeedbackStream feedback_stream(MediaType type) {
  switch (type) {
    case MediaType::kAudio:
      return FeedbackStream::kAudio;
    case MediaType::kVideo:
    case MediaType::kKeyVideo:
      return FeedbackStream::kVideo;
    default:
      return FeedbackStream::kRtx;
  }
}

// Bits per millisecond are kbit/s: 125000 bytes over 1000 ms give 1000. A period of zero or less
// gives 0 instead of a division by zero.
int32_t kbps_over(uint64_t bytes, int64_t ms) {
  return ms > 0 ? static_cast<int32_t>(bytes * 8 / static_cast<uint64_t>(ms)) : 0;
}

// The statistics' figures that the network-state record carries too: taken from the one record,
// so that both always say the same.
void copy_shared_figures(const LivePushStats& stats, NetstatInfo& netstat) {
  netstat.layers[VideoSimulcastRes::kHigh].send_kbps = stats.video_send_bitrate;
  netstat.audio_send_kbps = stats.audio_send_bitrate;
  netstat.padding_send_kbps = stats.padding_bitrate;
  netstat.audio_queue_delay_ms = stats.audio_queuing_delay;
  netstat.video_queue_delay_ms = stats.video_queuing_delay;
  const auto count = [](int32_t figure) { return static_cast<uint32_t>(figure); };
  netstat.video_arq = {count(stats.video_total_pkts), count(stats.video_arq_pkts),
                       count(stats.video_max_respond_pkts)};
  netstat.audio_arq = {count(stats.audio_total_pkts), count(stats.audio_arq_pkts),
                       count(stats.audio_max_respond_pkts)};
}

}  // namespace

SessionThreadUdpLivePush::SessionThreadUdpLivePush(LivePushConfig config,
                                                   PacketBufferPool& audio_pool,
                                                   PacketBufferPool& video_pool)
    : config_(std::move(config)),
      audio_pool_(audio_pool),
      video_pool_(video_pool),
      rate_(config_.rates),
      controller_(BbrNetworkControllerFactory().Create()),
      loop_thread_("udp live push", [this](Net::EventLoop& loop) { on_loop_started(loop); }) {
  ELOG(kInfo, "----------------New Session--------------------");
  controller_->set_mode(ControllerMode::kLivePush);
  delay_bwe_.set_history_age_limit(false);
  const LivePushSettings& push = config_.push;
  if (push.use_given_server) {
    server_.set(push.udp_live_server, config_.address_type);
    // An address that cannot be used is only logged here; `on_loop_started` tests it again and
    // then makes no pusher.
    if (!server_.usable())
      ELOG(kError, "[LIVE] not valid ip, udp_live_server = %s", push.udp_live_server.c_str());
  } else {
    const std::string& host = push.production_server ? push.default_host : push.test_host;
    // The lookup blocks in getaddrinfo, so the thread that constructs the push may wait for DNS.
    server_.set(resolve_default_server(host, push.production_server ? kDefaultPort : kTestPort),
                static_cast<int>(LiveAddressType::kIpPort));
  }
  ELOG(kInfo, "[LIVE] udp_live_server = %s", server_.text().c_str());
}

SessionThreadUdpLivePush::~SessionThreadUdpLivePush() {
  // Set before anything is torn down, since the login, feedback and padding callbacks test it and
  // turn back. The timers and the pusher are quieted next, while the loop can still run.
  stopped_ = true;
  if (login_timer_) login_timer_->stop();
  if (net_monitor_timer_) net_monitor_timer_->stop();
  if (pusher_) pusher_->shut_down();
  // Nothing runs on the loop once this returns, and nothing leaves the pacer after the next.
  loop_thread_.stop();
  if (pacer_) pacer_->stop();
  // Destroyed only after both stops, because the callbacks of the timers, the pusher and the pacer
  // hold `this` or a reference to the pusher.
  login_timer_.reset();
  net_monitor_timer_.reset();
  pusher_.reset();
  if (media_sock_) media_sock_->close();
  ELOG(kInfo, "[VOIP]SessionThread::~SessionThread()");
}

// With a loop given in the config, everything is built on the calling thread before this returns
// true. Otherwise `loop_thread_` builds it on its own thread, and false means that its loop did
// not start. A push without a usable server still returns true.
bool SessionThreadUdpLivePush::start() {
  if (config_.loop) {
    on_loop_started(*config_.loop);
    return true;
  }
  return loop_thread_.start_loop() != nullptr;
}

Net::EventLoop& SessionThreadUdpLivePush::loop() const {
  return config_.loop ? *config_.loop : loop_thread_.loop();
}

// Builds the pacer, codec, socket and timers first and the pusher last, and leaves early when
// there is no url or usable server. Later methods therefore test `pusher_` for null, while the
// rest exists once this has run.
void SessionThreadUdpLivePush::on_loop_started(Net::EventLoop& loop) {
  PacedSender::Hooks hooks;
  hooks.pre_send_hook = [this](PacedPacket& packet) { on_paced_packet_sent(packet); };
  hooks.get_padding_packet = [this](PacedPacket& packet) { return make_padding_packet(packet); };
  pacer_ = std::make_unique<PacedSender>(
      PacedSender::Options{.mode = PacedSender::Mode::kLivePush, .no_pacing_factor = true},
      std::move(hooks));
  pacer_->set_min_pacing_and_max_padding_bitrate(config_.rates.min_video_kbps,
                                                 2 * config_.rates.max_video_kbps);
  pacer_->start(kInitialPacingKbps);

  codec_ = std::make_unique<PLAX_UDP_LIVE::UdpLiveCodec>([this] { return server_.destination(); });
  media_sock_ = std::make_unique<UdpTestSock>(
      loop, [this](const Net::InetAddress& sender, ByteView datagram) {
        codec_->on_message(sender, datagram);
      });
  if (!media_sock_->open_without_proxy(Net::AddressFamily::kIpv4, Net::InetAddress())) {
    ELOG(kError, "[LIVE]udp live media socket cannot be opened");
  }
  media_sock_->set_buffer_sizes(kSocketBufferBytes);
  pacer_->set_socket([this](const Net::InetAddress& destination, ByteView datagram) {
    media_sock_->send_to(destination, datagram);
  });
  login_timer_ = std::make_unique<Net::FixedTimer>(loop);
  net_monitor_timer_ = std::make_unique<Net::ForeverTimer>(loop);

  // Without a pusher `srs_login` does nothing, so a later start_live ends in the login timer's
  // timeout report instead of an answer.
  if (config_.push.url.empty() || !server_.usable()) {
    ELOG_SINK(kInfo, "[LIVE]udp live pusher start fail");
    return;
  }
  PLAX_UDP_LIVE::UdpLivePusher::Outputs outputs;
  outputs.send_control = [this](ByteView datagram) { send_to_server(datagram); };
  outputs.send_media = [this](ByteView datagram, uint16_t sequence, MediaType type) {
    pace_to_server(datagram, sequence, type);
  };
  outputs.on_login_answer = [this](std::optional<int32_t> code) { on_login_answer(code); };
  outputs.on_server_lost = [this] {
    if (stopped_) return;
    if (const auto report = callbacks().on_server_disconnect) report(live_code::kDisconnected);
  };
  outputs.on_stop_notice = [this] {
    if (const auto report = callbacks().on_server_stop_notice) report();
  };
  pusher_ = std::make_unique<PLAX_UDP_LIVE::UdpLivePusher>(config_.channel_id, config_.push.url,
                                                           loop, std::move(outputs));
  // The handlers keep this reference, so `pusher_` must outlive the last datagram handled: it is
  // made here and reset in the destructor alone.
  auto& pusher = *pusher_;
  codec_->register_handler(PacketType::kConnectRes, [&pusher](auto&, auto&, PPN::Unpack& body) {
    pusher.on_connect_res(body);
  });
  codec_->register_handler(PacketType::kKeepaliveRes, [&pusher](auto&, auto&, PPN::Unpack& body) {
    pusher.on_keepalive_res(body);
  });
  codec_->register_handler(PacketType::kStopNotice,
                           [&pusher](auto&, auto&, PPN::Unpack&) { pusher.on_stop_notice(); });
  codec_->register_handler(PacketType::kDelayFeedback, [this](auto&, auto&, PPN::Unpack& body) {
    handle_delay_feedback(body);
  });
  codec_->register_handler(PacketType::kRtx,
                           [this](auto&, auto&, PPN::Unpack& body) { handle_rtx_packet(body); });
  ELOG_SINK(kInfo, "[LIVE]udp live pusher start success");
}

void SessionThreadUdpLivePush::set_callbacks(LivePushCallbacks callbacks) {
  std::lock_guard lock(callbacks_mutex_);
  callbacks_ = std::move(callbacks);
}

LivePushCallbacks SessionThreadUdpLivePush::callbacks() const {
  // Returns a copy, so a callback runs without the lock held and may itself call `set_callbacks`.
  std::lock_guard lock(callbacks_mutex_);
  return callbacks_;
}

uint64_t SessionThreadUdpLivePush::cid() const {
  return pusher_ ? pusher_->cid() : config_.channel_id;
}

// ---- Login ----

std::string SessionThreadUdpLivePush::make_token(uint32_t token_type, const std::string& given,
                                                 const std::string& device_id) const {
  // Type 0 means that no token was given, and one is made here from the current time. It comes
  // back empty when the plaintext is over 245 bytes or the key fails, and the login is attempted
  // with it all the same.
  if (token_type != 0) return given;
  return rsa_login_token(
      login_plaintext(device_id, static_cast<uint64_t>(now_ms()), config_.push.check_text),
      config_.push.public_key);
}

void SessionThreadUdpLivePush::start_live(const RtmpStartLiveReq& request) {
  // The request is copied into the task, as the caller's reference may be gone when the loop runs
  // it. The token is made there too, so its time is that of the login, not of the call.
  loop().post([this, request] {
    PLAX_UDP_LIVE::LoginRequest login;
    login.url = request.url;
    login.device_id = request.device_id;
    login.token_type = static_cast<uint16_t>(request.token_type);
    login.token = make_token(request.token_type, request.token, request.device_id);
    ELOG(kInfo, "[VOIP]start live now url = %s", login.url.c_str());
    begin_login(std::move(login), true);
  });
}

void SessionThreadUdpLivePush::restart_live(const RtmpStartLiveReq& request) {
  // Takes effect at once on the caller's thread, before the login is posted, so that login already
  // goes out under the new type.
  server_.set_address_type(static_cast<int>(request.address_type));
  loop().post([this, request] {
    // The url and the device id are those of the start.
    PLAX_UDP_LIVE::LoginRequest login = login_;
    login.token_type = static_cast<uint16_t>(request.token_type);
    login.token = make_token(request.token_type, request.token, login.device_id);
    ELOG(kInfo, "[VOIP]restart live now, url = %s", login.url.c_str());
    begin_login(std::move(login), false);
  });
}

void SessionThreadUdpLivePush::begin_login(PLAX_UDP_LIVE::LoginRequest request,
                                           bool restart_monitor) {
  // A login posted before stop_live can run after it; it must not arm the stopped timer again.
  if (stopped_) return;
  login_ = std::move(request);
  // Armed before the first attempt, so that a quick answer finds it to cancel.
  login_timer_->start(
      kLoginRetryMs, kLoginRetries, [this] { srs_login(); }, [this] { on_srs_login_timeout(); });
  srs_login();
  if (restart_monitor) {
    net_monitor_timer_->start(kMonitorIntervalMs, [this] { on_net_monitor_timer(); });
  }
}

void SessionThreadUdpLivePush::srs_login() {
  if (pusher_) pusher_->connect(login_);
}

void SessionThreadUdpLivePush::on_srs_login_timeout() {
  if (stopped_) return;
  if (const auto report = callbacks().on_login_result) report(live_code::kLoginTimeout);
}

void SessionThreadUdpLivePush::on_login_answer(std::optional<int32_t> code) {
  if (stopped_) return;
  login_timer_->stop();
  // An answer without a code ends the retries but is not reported as a result.
  if (!code) return;
  if (const auto report = callbacks().on_login_result) report(*code);
}

void SessionThreadUdpLivePush::stop_live() {
  // Raised first, so that a frame or packet arriving during the steps below is turned away. The
  // timers and the pacer are used without a null test: `start` must have finished.
  stopped_ = true;
  login_timer_->stop();
  net_monitor_timer_->stop();
  if (pusher_) pusher_->shut_down();
  pacer_->stop();
  ELOG(kInfo, "[VOIP]stop live, nothing more is sent");
  const LivePushCallbacks report = callbacks();
  // Callers have always learnt of a stop through this code.
  if (report.on_live_code) report.on_live_code(live_code::kDisconnected);
  if (report.on_stop_live) report.on_stop_live();
}

// ---- Sending ----

void SessionThreadUdpLivePush::send_to_server(ByteView datagram) {
  if (stopped_) return;
  if (const auto destination = server_.destination()) media_sock_->send_to(*destination, datagram);
}

void SessionThreadUdpLivePush::pace_to_server(ByteView datagram, uint16_t sequence,
                                              MediaType type) {
  if (stopped_) return;
  // Asked anew for each packet, so that media follows a replaced server; with no destination the
  // packet is dropped without a word.
  const auto destination = server_.destination();
  if (!destination) return;
  if (type != MediaType::kAudio && type != MediaType::kVideo && type != MediaType::kKeyVideo &&
      type != MediaType::kAudioRtx) {
    return;
  }
  pacer_->insert_packet({.bytes = to_bytes(datagram),
                         .destination = *destination,
                         .media_type = type,
                         .sequence = sequence});
}

void SessionThreadUdpLivePush::send_live_audio(const SendLiveAudioFrameInfo& frame) {
  if (!pusher_ || stopped_) {
    // Each early exit before `take` releases the handle, or the frame's buffer would stay taken in
    // the pool.
    audio_pool_.release(frame.buffer_handle);
    return;
  }
  // Noted before the drop test, so the rate control knows that audio flows even when this frame is
  // dropped.
  rate_.on_audio_frame(now_ms());
  const int64_t backlog_ms = rate_.backlog_ms(pacer_->backlog());
  if (backlog_ms > LiveRateControl::kAudioDropBacklogMs) {
    ELOG_SINK(kInfo,
              "#udp_live_drop_audio audio buffer is lager than 15s, drop audio frame "
              "audio_buffer_time is %d",
              static_cast<int>(backlog_ms));
    audio_pool_.release(frame.buffer_handle);
    return;
  }
  const Bytes data = audio_pool_.take(frame.buffer_handle);
  if (data.empty()) return;
  const int32_t redundancy = rate_.frame_redundancy_percent();
  // Ten source packets are to become 10 plus the redundancy: 25 percent gives (250 + 1000) / 100 =
  // 12, rounded down from 12.5.
  pusher_->audio_tx().set_pending_fec_k_n(10, (10 * redundancy + 1000) / 100);
  pusher_->send_audio(data, static_cast<uint32_t>(frame.timestamp),
                      static_cast<float>(frame.sample_rate));
}

void SessionThreadUdpLivePush::send_live_video(const SendLiveVideoFrameInfo& frame) {
  if (!pusher_ || stopped_) {
    video_pool_.release(frame.buffer_handle);
    return;
  }
  const int64_t now = now_ms();
  if (rate_.on_video_frame(now)) {
    ELOG(kInfo, "[VOIP] Start pace sender and bandwidth detect because of video stream sending");
    start_pace_send_and_bandwidth_detect();
  }
  // The spacing of key frames that servers and recordings have always had.
  if (now - last_key_frame_notice_ms_ >= kKeyFrameIntervalMs) {
    // Asked for before the drop tests, so requests go on while frames are dropped; the key frame
    // they bring is what ends the drop.
    last_key_frame_notice_ms_ = now;
    if (const auto request = callbacks().on_force_key_frame) request(1);
  }
  const int64_t backlog_ms = rate_.backlog_ms(pacer_->backlog());
  if (video_drop_) {
    ELOG_SINK(kInfo,
              "#udp_live_drop_video video_buffer is lager than 8s, drop video frame "
              "video_buffer_time is %d",
              static_cast<int>(backlog_ms));
  }
  // While the backlog is over the limit key frames are dropped too; the flag remembers that the
  // stream now has a gap.
  if (backlog_ms > LiveRateControl::kVideoDropBacklogMs) {
    video_drop_ = true;
    video_pool_.release(frame.buffer_handle);
    return;
  }
  // The backlog is down again, but a delta frame builds on one that was dropped and could not be
  // decoded, so dropping goes on up to the next frame of another type.
  if (video_drop_) {
    if (frame.frame_type == LiveFrameType::kDelta) {
      video_pool_.release(frame.buffer_handle);
      return;
    }
    video_drop_ = false;
  }
  const Bytes data = video_pool_.take(frame.buffer_handle);
  if (data.empty()) return;
  const int32_t redundancy = rate_.frame_redundancy_percent();
  // 24 source packets plus the redundancy: 50 percent gives (1200 + 2400) / 100 = 36, and 30
  // percent gives 31, rounded down.
  pusher_->video_tx().set_pending_fec_k_n(24, (24 * redundancy + 2400) / 100);
  report_send_rate(rate_.on_fec_share(now));
  pusher_->send_video({.width = static_cast<uint16_t>(frame.width),
                       .height = static_cast<uint16_t>(frame.height),
                       .timestamp = static_cast<uint32_t>(frame.timestamp),
                       .key = frame.frame_type != LiveFrameType::kDelta,
                       .data = data});
}

void SessionThreadUdpLivePush::start_pace_send_and_bandwidth_detect() {
  // Paused padding marks pacing as not yet begun. Without this test a repeated call would throw a
  // rate raised by feedback back to kInitialPacingKbps.
  if (!pacer_->padding_paused()) return;
  pacer_->update_bitrate(kInitialPacingKbps);
  pacer_->set_padding_paused(false);
}

void SessionThreadUdpLivePush::report_send_rate(const std::optional<VideoSendRate>& rate) {
  if (!rate) return;
  if (const auto report = callbacks().on_video_send_rate_change) {
    report(rate->video_kbps, rate->frame_rate, rate->resolution_ratio);
  }
}

void SessionThreadUdpLivePush::set_video_send_params(const LiveSendParams& params) {
  if (rate_.set_video_send_params(params) && pacer_) pacer_->set_padding_paused(true);
  controller_->set_min_bitrate(rate_.figures().rates.initial_bandwidth_bps);
}

uint32_t SessionThreadUdpLivePush::get_set_bitrate(uint32_t width, uint32_t height, uint32_t fps) {
  const InitialBitrates bitrates = rate_.get_set_bitrate(width, height, fps, pacer_ != nullptr);
  if (bitrates.estimated_bps) controller_->set_estimated_bitrate(*bitrates.estimated_bps, now_ms());
  if (bitrates.min_bandwidth_bps) controller_->set_min_bitrate(*bitrates.min_bandwidth_bps);
  if (pacer_) {
    // The pacer starts low whatever the mode; the first feedback raises it.
    pacer_->set_min_pacing_and_max_padding_bitrate(10, bitrates.max_kbps);
    pacer_->update_bitrate(kInitialPacingKbps);
  }
  controller_->set_initial_bandwidth(bitrates.initial_bandwidth_bps, bitrates.max_kbps * 1000);
  return bitrates.encoder_kbps;
}

// ---- The server's feedback ----

void SessionThreadUdpLivePush::handle_delay_feedback(PPN::Unpack& body) {
  // Noted ahead of the parsing and the stop test: feedback of whatever content shows that the
  // server is there.
  if (pusher_) pusher_->note_answer();
  const auto message = wire::read<UdpRcvDeltaFB>(body);
  if (stopped_) return;
  const DelayFeedbackResult result = delay_bwe_.on_delay_feedback(message);
  if (result.time_ms == 0) {
    ELOG(kInfo, "core_info feedback timestamp is zero");
    return;
  }
  // The controller must take the result first: its slow start state, pacing rate and send
  // permission are read for `on_feedback` right after, and should belong to this feedback.
  const NetworkControlUpdate update = controller_->on_network_feedback(result);
  const FeedbackActions actions = rate_.on_feedback(
      update, controller_->in_slow_start(), controller_->get_pacing_rate(), controller_->can_send(),
      pacer_->backlog(), pacer_->get_audio_rtx_queue_ms(), delay_bwe_.get_loss_rate() * 100,
      now_ms());
  pacer_->set_budget_build_up(actions.budget_build_up);
  if (pusher_) {
    pusher_->audio_tx().set_rtt(actions.arq_rtt_ms);
    pusher_->video_tx().set_rtt(actions.arq_rtt_ms);
  }
  if (actions.pacing_kbps) {
    pacer_->update_bitrate(*actions.pacing_kbps);
    pacer_->set_min_pacing_and_max_padding_bitrate(actions.min_pacing_kbps,
                                                   actions.max_padding_kbps);
  }
  {
    // The lock covers the four figures alone and is gone before `report_send_rate`, so a callback
    // may call `tx_report` without a deadlock.
    std::lock_guard lock(netstat_mutex_);
    netstat_.bandwidth_kbps = actions.bandwidth_kbps;
    netstat_.send_buffer_ms = actions.send_buffer_ms;
    netstat_.min_rtt_ms = actions.min_rtt_ms;
    netstat_.target_kbps = actions.target_kbps;
  }
  report_send_rate(actions.send_rate);
}

NetstatInfo SessionThreadUdpLivePush::tx_report() const {
  std::lock_guard lock(netstat_mutex_);
  return netstat_;
}

void SessionThreadUdpLivePush::handle_rtx_packet(PPN::Unpack& body) {
  TurnData carried;
  carried.unmarshal(body);
  if (stopped_) return;
  auto* audio = pusher_ ? &pusher_->audio_tx() : nullptr;
  auto* video = pusher_ ? &pusher_->video_tx() : nullptr;
  const int64_t now = now_ms();
  // Read once, so all resends asked for by one NACK packet are charged at the same rate and time:
  // the first refills the budget, and the others share what it leaves.
  const uint32_t pacing_kbps = pacer_->pacing_bitrate_kbps();
  // What the budget cannot carry is not sent, nor counted as sent: the server asks again if it
  // still needs it.
  const auto outcome = rtx_responder_.on_carried_packet(
      carried.data, audio, video, now,
      [&](size_t datagram_bytes) { return resend_budget_.take(datagram_bytes, pacing_kbps, now); });
  for (const Bytes& packet : outcome.carried) {
    // The same tag number goes into the header and to the pacer, so the feedback on it meets the
    // packet noted when sent. Our own NACKs take this way too.
    pace_to_server(type42_datagram(cid(), packet), type42_sequence(packet), MediaType::kAudioRtx);
  }
  if (outcome.need_key_frame) {
    if (const auto request = callbacks().on_force_key_frame) request(1);
  }
}

void SessionThreadUdpLivePush::on_net_monitor_timer() {
  if (stopped_) return;
  // What the feedback of the last second said of the media, which the estimator counts together.
  const LossCounts counts = delay_bwe_.get_delay_based_result();
  delay_bwe_.reset_counters();
  float upstream_loss = 0;
  {
    std::lock_guard lock(netstat_mutex_);
    // With no counts there is no percentage and the last figures stay. A fraction is rounded up,
    // so 0.2 percent shows as 1, not as no loss.
    if (const auto percent = counts.percent()) {
      netstat_.audio_loss_percent = netstat_.video_loss_percent =
          static_cast<int32_t>(std::ceil(*percent));
    }
    // No round trip is measured in a push.
    netstat_.push_rtt_ms = 0;
    upstream_loss =
        static_cast<float>(std::max(netstat_.audio_loss_percent, netstat_.video_loss_percent));
  }
  const MonitorActions actions =
      rate_.on_monitor_tick(now_ms(), delay_bwe_.get_loss_rate() * 100, upstream_loss);
  if (actions.start_pacing) start_pace_send_and_bandwidth_detect();
  if (const auto& range = actions.controller_range) {
    controller_->set_estimated_bitrate(range->estimated_bps, now_ms());
    controller_->set_min_bitrate(range->min_bps);
    controller_->set_initial_bandwidth(range->min_bps, range->max_bps);
  }
  // No level means nothing to report at this tick. The record is copied by `tx_report`, so the
  // callback runs without the lock.
  if (!actions.netstat_level) return;
  const NetstatInfo netstat = tx_report();
  if (const auto report = callbacks().on_netstat_change) {
    report(config_.client_id, *actions.netstat_level, netstat);
  }
}

// ---- The pacer's hooks ----

void SessionThreadUdpLivePush::on_paced_packet_sent(const PacedPacket& packet) {
  // Runs just before the datagram leaves, on the pacer's thread. The packet is noted under its
  // stream and number so that later feedback can be matched with it, and the send time from that
  // note is passed on, so that estimator and rate control use one clock reading.
  const SentPacketInfo sent =
      delay_bwe_.on_packet_sent(feedback_stream(packet.media_type),
                                static_cast<uint16_t>(packet.sequence), packet.bytes.size());
  controller_->on_sent_packet(sent);
  // Asked after the packet is counted, because this packet may be the one that fills what the
  // controller allows.
  pacer_->set_budget_build_up(controller_->can_send());
  rate_.on_packet_sent(packet.media_type, packet.bytes.size(), sent.send_time_ms);
}

bool SessionThreadUdpLivePush::make_padding_packet(PacedPacket& packet) {
  if (stopped_) return false;
  const std::string server = server_.text();
  // Padding needs a plain ip:port text, whatever the address type; it is not sent to one parsed
  // leniently, as media may be.
  if (!is_ip_port_text(server)) return false;
  uint16_t sequence = 0;
  // The packet comes in with its size as the number of filler zeros and goes out longer, by tag
  // and framing.
  packet.bytes = rtx_responder_.padding_datagram(cid(), packet.bytes.size(), sequence);
  packet.sequence = sequence;
  packet.destination = Net::InetAddress(server);
  return true;
}

// ---- Statistics ----

LivePushStats SessionThreadUdpLivePush::get_push_statistics() {
  // Reading changes state: byte marks, the largest round trip and the packet counts are taken and
  // start anew. Two callers would each get part of the figures; the lock keeps one call's taking
  // in one piece.
  std::lock_guard lock(stats_mutex_);
  const int64_t now = now_ms();
  const LiveRateFigures figures = rate_.figures();
  LivePushStats stats;
  const SentBytes sent = rate_.sent_bytes();
  // The first call has no earlier mark and leaves the rates at their defaults. Later ones divide
  // the difference: 250000 more video bytes after 2000 ms are 1000 kbit/s.
  if (stats_time_ms_ != 0 && now > stats_time_ms_) {
    const int64_t elapsed = now - stats_time_ms_;
    stats.audio_send_bitrate = kbps_over(sent.audio - stats_sent_.audio, elapsed);
    stats.video_send_bitrate = kbps_over(sent.video - stats_sent_.video, elapsed);
    stats.padding_bitrate = kbps_over(sent.rtx - stats_sent_.rtx, elapsed);
  }
  stats_sent_ = sent;
  stats_time_ms_ = now;

  ArqRespondStat arq;
  std::optional<FecGroupSize> video_code;
  int32_t video_redundancy_percent = -1;
  if (pusher_) {
    Transmission& video = pusher_->video_tx();
    arq = ArqRespondStat{} + video.get_arq_respond_stat() +
          pusher_->audio_tx().get_arq_respond_stat();
    const auto encoded = pusher_->take_encoded_bytes(now);
    stats.video_encode_bitrate = kbps_over(encoded.video, encoded.elapsed_ms);
    stats.audio_encode_bitrate = kbps_over(encoded.audio, encoded.elapsed_ms);
    if (figures.voip_mode == VoipMode::kVideo) video_code = video.get_fec_k_n();
    // The repair that the period's video carried, against its media packets.
    const SentCounts counts = video.take_sent_counts();
    // 12 repair packets to 48 source packets give 1200 / 48 = 25 percent. With no source packets
    // the figure stays at -1.
    if (counts.source != 0) {
      video_redundancy_percent =
          static_cast<int32_t>(uint64_t{counts.repair} * 100 / counts.source);
    }
    video.take_sent_groups();
  }
  stats.video_total_pkts = static_cast<int32_t>(arq.video.total_pkts);
  stats.video_arq_pkts = static_cast<int32_t>(arq.video.arq_pkts);
  stats.video_max_respond_pkts = static_cast<int32_t>(arq.video.max_respond_pkts);
  stats.audio_total_pkts = static_cast<int32_t>(arq.audio.total_pkts);
  stats.audio_arq_pkts = static_cast<int32_t>(arq.audio.arq_pkts);
  stats.audio_max_respond_pkts = static_cast<int32_t>(arq.audio.max_respond_pkts);
  const auto ratio = [](uint64_t part, uint64_t whole) {
    return whole == 0 ? 0.0
                      : round_to_3_decimals(100.0 * static_cast<double>(part) /
                                            static_cast<double>(whole));
  };
  stats.audio_redundancy_rate = ratio(arq.audio.total_pkts, arq.audio.source_pkts);
  stats.video_redundancy_rate = ratio(arq.video.total_pkts, arq.video.source_pkts);
  stats.loss_rate = round_to_3_decimals(figures.loss_percent);
  stats.audio_setting_bitrate = static_cast<int32_t>(figures.audio.setting_kbps);
  stats.video_setting_bitrate = static_cast<int32_t>(figures.video_setting_kbps);
  stats.probe_bandwidth = static_cast<int32_t>(figures.rates.pacing_bps / 1000);
  stats.bandwidth_utilization_ratio =
      ratio(uint64_t(stats.audio_setting_bitrate) + uint64_t(stats.video_setting_bitrate),
            static_cast<uint64_t>(stats.probe_bandwidth));
  stats.max_rtt = static_cast<int32_t>(rate_.take_max_rtt());
  stats.avg_rtt = figures.avg_rtt_ms;
  if (pacer_) {
    stats.audio_queuing_delay = static_cast<int32_t>(pacer_->get_audio_queue_ms());
    stats.video_queuing_delay = static_cast<int32_t>(pacer_->get_video_queue_ms());
  }

  // Taken inside `stats_mutex_`; that order must hold wherever both are held, or two threads could
  // deadlock.
  std::lock_guard netstat_lock(netstat_mutex_);
  NetstatInfo::Layer& layer = netstat_.layers[VideoSimulcastRes::kHigh];
  layer.fec_k = video_code ? video_code->k : -1;
  layer.fec_n = video_code ? video_code->n : -1;
  layer.redundancy_percent = video_redundancy_percent;
  layer.min_fec_k = 0;
  // As in a call, the checks that found video sent above its rate.
  layer.dropped_frames = static_cast<int32_t>(rate_.take_oversend_count());
  layer.key_frames = 0;
  layer.long_jump = figures.long_jump ? 1 : 0;
  netstat_.protocol_version = kLiveProtocolVersion;
  netstat_.audio_red_level = figures.audio.red;
  copy_shared_figures(stats, netstat_);
  ELOG_SINK(kDebug,
            "[udp pusher]video_total_ptks %d video_arq_pkts %d video_max_respond_pkts %d "
            "audio_total_ptks %d audio_arq_pkts %d audio_max_respond_pkts %d loss_rate %lf "
            "audio_redundancy_rate %lf video_redundancy_rate %lf audio_queuing_delay %d "
            "video_queuing_delay %d audio_send_bitrate %d video_send_bitrate %d padding_bitrate %d "
            "audio_setting_bitrate %d video_setting_bitrate %d video_encode_bitrate %d "
            "audio_encode_bitrate %d probe_bandwidth %d bandwidth_utilization_ratio %lf max_rtt %d "
            "avg_rtt %d ",
            stats.video_total_pkts, stats.video_arq_pkts, stats.video_max_respond_pkts,
            stats.audio_total_pkts, stats.audio_arq_pkts, stats.audio_max_respond_pkts,
            stats.loss_rate, stats.audio_redundancy_rate, stats.video_redundancy_rate,
            stats.audio_queuing_delay, stats.video_queuing_delay, stats.audio_send_bitrate,
            stats.video_send_bitrate, stats.padding_bitrate, stats.audio_setting_bitrate,
            stats.video_setting_bitrate, stats.video_encode_bitrate, stats.audio_encode_bitrate,
            stats.probe_bandwidth, stats.bandwidth_utilization_ratio, stats.max_rtt, stats.avg_rtt);
  return stats;
}

void SessionThreadUdpLivePush::update_udp_live_server_addr(bool use_given_server,
                                                           const std::string& server) {
  if (use_given_server) {
    // A given server keeps the type now in force, while the resolved default is set as ip:port.
    // The running pusher is kept: the address is asked for at each send, so the next packet goes
    // to the new one.
    server_.set(server, server_.address_type());
  } else {
    const LivePushSettings& push = config_.push;
    const std::string& host = push.production_server ? push.default_host : push.test_host;
    server_.set(resolve_default_server(host, push.production_server ? kDefaultPort : kTestPort),
                static_cast<int>(LiveAddressType::kIpPort));
  }
  // An unusable text is still stored, and is only logged here. Packets for which `destination`
  // gives nothing are then dropped until another address is set.
  if (!server_.usable()) {
    ELOG(kError, "[LIVE] update udp live server addr, not valid ip, udp_live_server = %s",
         server_.text().c_str());
  }
}

}  // namespace plax
