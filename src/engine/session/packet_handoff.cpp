#include "engine/session/packet_handoff.h"

#include <utility>

#include "base/call_logged.h"
#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kReportIntervalMs = 5000;

}  // namespace

PacketHandoff::PacketHandoff(Post post, Send send)
    : post_(std::move(post)), send_(std::move(send)) {}

int PacketHandoff::send_audio(ByteView packet) {
  return accept(packet, {});
}

int PacketHandoff::send_video(ByteView frame, const OutgoingVideoInfo& info, int64_t accepted_ms) {
  return accept(frame, {.video = true, .info = info, .accepted_ms = accepted_ms});
}

int PacketHandoff::accept(ByteView bytes, SendMediaPacketReq request) {
  request.handle = pool_of(request).alloc(bytes);
  if (request.handle == PacketBufferPool::kNoHandle) return 1;
  increase_pkt_allocated(request.video);
  std::vector<SendMediaPacketReq> dropped;
  {
    const std::lock_guard lock(mutex_);
    if (!stopped_) {
      // One task takes everything that has come by the time it runs.
      const bool idle = waiting_.empty();
      waiting_.push_back(request);
      if (!idle || post_([this] { send_waiting(); })) return 0;
      // The worker has ended, and with it the session.
      stopped_ = true;
      dropped.swap(waiting_);
    } else {
      dropped.push_back(request);
    }
  }
  for (const SendMediaPacketReq& unsent : dropped) give_back(unsent);
  return 0;
}

void PacketHandoff::send_waiting() {
  {
    const std::lock_guard lock(mutex_);
    sending_.swap(waiting_);
  }
  for (const SendMediaPacketReq& request : sending_) {
    bool read = false;
    call_logged("PacketHandoff", [&] { read = pool_of(request).read(request.handle, packet_); });
    give_back(request);
    if (read) call_logged("PacketHandoff", [&] { send_(request, packet_); });
  }
  sending_.clear();
}

void PacketHandoff::stop() {
  std::vector<SendMediaPacketReq> dropped;
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(waiting_);
  }
  for (const SendMediaPacketReq& request : dropped) give_back(request);
}

void PacketHandoff::give_back(const SendMediaPacketReq& request) {
  if (!pool_of(request).release(request.handle)) return;
  --(request.video ? video_allocated_ : audio_allocated_);
}

void PacketHandoff::increase_pkt_allocated(bool video) {
  ++(video ? video_allocated_ : audio_allocated_);
  const int64_t now = now_ms();
  int64_t last = last_report_ms_;
  if (now - last <= kReportIntervalMs || !last_report_ms_.compare_exchange_strong(last, now)) {
    return;
  }
  ELOG(kInfo,
       "[VOIP]increase_pkt_allocated, video_pkt_allocated_num = %u, audio_pkt_allocated_num = %u",
       video_allocated_.load(), audio_allocated_.load());
}

}  // namespace plax
