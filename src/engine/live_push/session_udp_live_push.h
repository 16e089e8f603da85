// The push front of one live session: the object through which the live client and the live
// session reach the engine. Requests and frames run on its worker thread in the order given; the
// frame bytes wait in its pools meanwhile.
//
// Any thread may call it. The destructor stops the worker, then the session, then frees the pools.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/packet_buffer_pool.h"
#include "base/worker_thread.h"
#include "engine/live_push/live_push_types.h"
#include "engine/live_push/session_thread_udp_live_push.h"

namespace plax {

// Stores `data` in `pool` and posts `send` with its handle to `worker`; a post that the worker
// refuses gives the bytes back. 1 when the bytes could not be stored, else 0.
int post_pooled_frame(WorkerThread& worker, PacketBufferPool& pool, ByteView data,
                      const std::function<void(PacketBufferPool::Handle)>& send);

class Session_UDP_Live_Push {
 public:
  Session_UDP_Live_Push() = default;
  ~Session_UDP_Live_Push();

  // Ends a push that runs, then starts a new session. False when there is no thread for it; the
  // front then has no session.
  bool start(const LivePushConfig& config);
  bool running() const { return running_; }
  bool has_session() const;
  // Replaces the session's callbacks; nothing without a session.
  void set_callbacks(LivePushCallbacks callbacks);

  void start_udp_live(bool use_given_server, std::string url, std::string device_id,
                      std::string token, uint32_t token_type);
  void restart_udp_live(std::string server, bool use_given_server, std::string token,
                        uint32_t token_type, int address_type);
  // False when not running. After it, nothing more is sent, and frames are dropped.
  bool stop_udp_live();

  // 0 when taken or dropped for not running; 1 when the bytes could not be stored.
  int send_udp_live_audio(const LiveAudioFrame& frame);
  int send_udp_live_video(const LiveVideoFrame& frame);

  void set_video_send_params(const LiveSendParams& params);
  uint32_t get_set_bitrate(uint32_t width, uint32_t height, uint32_t fps);
  LivePushStats get_statistics();
  // Empty without a session.
  NetstatInfo tx_report() const;
  // 0 without a session.
  uint64_t get_cid() const;

 private:
  void end_push();
  std::shared_ptr<SessionThreadUdpLivePush> session() const;

  // The pools outlive the session and the worker, whose frames name their buffers.
  PacketBufferPool audio_pool_;
  PacketBufferPool video_pool_;

  mutable std::mutex mutex_;  // Guards the two below; held while a push starts or ends.
  std::shared_ptr<SessionThreadUdpLivePush> session_;
  std::unique_ptr<WorkerThread> worker_;
  std::atomic<bool> running_{false};
};

}  // namespace plax
