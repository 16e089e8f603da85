// Outgoing media on its way from the facade to the "[engine]sender" worker. The caller's thread
// copies each packet once into a buffer of the audio or the video pool, and only a small record
// with the buffer's handle crosses threads; buffers are reused, so steady sending allocates
// nothing. Every buffer that a packet takes goes back to its pool exactly once: when the sender
// has read it, or when the packet is dropped before.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/bytes.h"
#include "base/packet_buffer_pool.h"
#include "base/worker_thread.h"
#include "engine/session/outgoing_video.h"

namespace plax {

// One packet or frame waiting for the sender.
struct SendMediaPacketReq {
  PacketBufferPool::Handle handle = PacketBufferPool::kNoHandle;
  bool video = false;
  OutgoingVideoInfo info;   // Of a frame.
  int64_t accepted_ms = 0;  // When the facade took the frame; 0 for audio.
};

// Thread-safe.
class PacketHandoff {
 public:
  // Hands a task to the sender worker; false once the worker takes no more.
  using Post = std::function<bool(WorkerThread::Task task)>;
  // Runs on the sender worker, once for each packet, in the order in which they came.
  using Send = std::function<void(const SendMediaPacketReq& request, ByteView packet)>;

  PacketHandoff(Post post, Send send);
  ~PacketHandoff() { stop(); }
  PacketHandoff(const PacketHandoff&) = delete;
  PacketHandoff& operator=(const PacketHandoff&) = delete;

  // Both give 1 when there is nothing to send (an empty packet, or no memory for its copy), else 0.
  // Once stopped, the packet is dropped.
  int send_audio(ByteView packet);
  int send_video(ByteView frame, const OutgoingVideoInfo& info, int64_t accepted_ms);

  // For when the worker runs none of our tasks any more: gives the buffers of the packets that
  // still wait back, and drops every later packet at once. It may be called again.
  void stop();

  // Packets that hold a buffer of their pool, from the copy to the sender's read.
  uint32_t allocated(bool video) const {
    return video ? video_allocated_.load() : audio_allocated_.load();
  }

 private:
  int accept(ByteView bytes, SendMediaPacketReq request);
  // The sender worker's task: sends everything that waits.
  void send_waiting();
  void increase_pkt_allocated(bool video);
  PacketBufferPool& pool_of(const SendMediaPacketReq& request) {
    return request.video ? video_pool_ : audio_pool_;
  }
  void give_back(const SendMediaPacketReq& request);

  const Post post_;
  const Send send_;
  PacketBufferPool audio_pool_;
  PacketBufferPool video_pool_;
  std::atomic<uint32_t> audio_allocated_ = 0;
  std::atomic<uint32_t> video_allocated_ = 0;
  std::atomic<int64_t> last_report_ms_ = 0;

  std::mutex mutex_;  // Guards the two below.
  std::vector<SendMediaPacketReq> waiting_;
  bool stopped_ = false;
  // The sender worker's; they keep their capacity from one packet to the next.
  std::vector<SendMediaPacketReq> sending_;
  Bytes packet_;
};

}  // namespace plax
