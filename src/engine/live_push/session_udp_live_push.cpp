#include "engine/live_push/session_udp_live_push.h"

#include <cstdio>

#include "base/engine_log.h"

namespace plax {

Session_UDP_Live_Push::~Session_UDP_Live_Push() {
  std::lock_guard lock(mutex_);
  end_push();
}

void Session_UDP_Live_Push::end_push() {
  running_ = false;
  // The worker's tasks use the session, and the session's threads use the pools.
  if (worker_) worker_->stop();
  worker_.reset();
  session_.reset();
  audio_pool_.clear();
  video_pool_.clear();
}

namespace {

// A call that runs has set the engine log up for itself, and its sink with it; the push then
// writes into that log, and sets up its own only in a process where nobody has.
void open_engine_log_unless_open(const LivePushLogSettings& settings) {
  EngineLogger& logger = engine_logger();
  if (!settings.directory || !logger.path().empty()) return;
  if (!logger.open({.level = static_cast<uint32_t>(settings.level),
                    .directory = *settings.directory,
                    .name = settings.name})) {
    std::fprintf(stderr, "the engine log %s cannot be written\n", logger.path().c_str());
  }
}

}  // namespace

bool Session_UDP_Live_Push::start(const LivePushConfig& config) {
  std::lock_guard lock(mutex_);
  end_push();
  open_engine_log_unless_open(config.log);
  auto session = std::make_shared<SessionThreadUdpLivePush>(config, audio_pool_, video_pool_);
  if (!session->start()) return false;
  session_ = std::move(session);
  worker_ = std::make_unique<WorkerThread>("send_thread");
  ELOG(kInfo, "[Thread]create send_thread");
  running_ = true;
  return true;
}

bool Session_UDP_Live_Push::has_session() const {
  std::lock_guard lock(mutex_);
  return session_ != nullptr;
}

std::shared_ptr<SessionThreadUdpLivePush> Session_UDP_Live_Push::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void Session_UDP_Live_Push::set_callbacks(LivePushCallbacks callbacks) {
  if (const auto session = this->session()) session->set_callbacks(std::move(callbacks));
}

void Session_UDP_Live_Push::start_udp_live(bool use_given_server, std::string url,
                                           std::string device_id, std::string token,
                                           uint32_t token_type) {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  RtmpStartLiveReq request;
  request.use_given_server = use_given_server ? 1 : 0;
  request.url = std::move(url);
  request.device_id = std::move(device_id);
  request.token = std::move(token);
  request.token_type = token_type;
  worker_->post([session = session_, request] { session->start_live(request); });
}

void Session_UDP_Live_Push::restart_udp_live(std::string server, bool use_given_server,
                                             std::string token, uint32_t token_type,
                                             int address_type) {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  session_->update_udp_live_server_addr(use_given_server, server);
  RtmpStartLiveReq request;
  request.token = std::move(token);
  request.token_type = token_type;
  request.address_type = static_cast<uint32_t>(address_type);
  worker_->post([session = session_, request] { session->restart_live(request); });
}

bool Session_UDP_Live_Push::stop_udp_live() {
  std::lock_guard lock(mutex_);
  if (!running_.exchange(false)) return false;
  worker_->post([session = session_] { session->stop_live(); });
  return true;
}

int post_pooled_frame(WorkerThread& worker, PacketBufferPool& pool, ByteView data,
                      const std::function<void(PacketBufferPool::Handle)>& send) {
  const auto handle = pool.alloc(data);
  if (handle == PacketBufferPool::kNoHandle) return 1;
  // A refused task never runs, so nothing else would give the bytes back.
  if (!worker.post([send, handle] { send(handle); })) pool.release(handle);
  return 0;
}

int Session_UDP_Live_Push::send_udp_live_audio(const LiveAudioFrame& frame) {
  std::lock_guard lock(mutex_);
  if (!running_) return 0;
  const SendLiveAudioFrameInfo info{frame.sample_rate, frame.duration_ms,
                                    static_cast<uint64_t>(frame.timestamp_ms)};
  return post_pooled_frame(*worker_, audio_pool_, frame.data,
                           [session = session_, info](PacketBufferPool::Handle handle) {
                             SendLiveAudioFrameInfo pooled = info;
                             pooled.buffer_handle = handle;
                             session->send_live_audio(pooled);
                           });
}

int Session_UDP_Live_Push::send_udp_live_video(const LiveVideoFrame& frame) {
  std::lock_guard lock(mutex_);
  if (!running_) return 0;
  const SendLiveVideoFrameInfo info{frame.width, frame.height,
                                    static_cast<uint64_t>(frame.timestamp_ms), frame.frame_type};
  return post_pooled_frame(*worker_, video_pool_, frame.data,
                           [session = session_, info](PacketBufferPool::Handle handle) {
                             SendLiveVideoFrameInfo pooled = info;
                             pooled.buffer_handle = handle;
                             session->send_live_video(pooled);
                           });
}

void Session_UDP_Live_Push::set_video_send_params(const LiveSendParams& params) {
  if (const auto session = this->session()) session->set_video_send_params(params);
}

uint32_t Session_UDP_Live_Push::get_set_bitrate(uint32_t width, uint32_t height, uint32_t fps) {
  constexpr uint32_t kWithoutModelKbps = 800;
  const auto session = this->session();
  return session ? session->get_set_bitrate(width, height, fps) : kWithoutModelKbps;
}

LivePushStats Session_UDP_Live_Push::get_statistics() {
  const auto session = this->session();
  return session ? session->get_push_statistics() : LivePushStats{};
}

NetstatInfo Session_UDP_Live_Push::tx_report() const {
  const auto session = this->session();
  return session ? session->tx_report() : NetstatInfo{};
}

uint64_t Session_UDP_Live_Push::get_cid() const {
  const auto session = this->session();
  return session ? session->cid() : 0;
}

}  // namespace plax
