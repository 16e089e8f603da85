// One end of a KCP conversation: whole messages, delivered once and in order over datagrams that
// may be lost, doubled or reordered. docs/protocol.md has the wire format.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "engine/signalling/kcp_receiver.h"
#include "engine/signalling/kcp_sender.h"

namespace plax {

// Does no I/O and is not thread-safe. Assign a new object to start a fresh conversation.
class CKcpConn {
 public:
  static constexpr int kUpdateIntervalMs = KcpSender::kUpdateIntervalMs;

  static constexpr size_t kMaxMessageBytes = KcpSender::kMaxMessageBytes;

  // Queues a message for the next Update. False when it is longer than kMaxMessageBytes or the
  // queue is full.
  bool Send(ByteView message) { return sender_.enqueue(message); }

  // Takes a datagram of the peer. False when it was dropped, whole, as malformed or stale.
  bool Input(ByteView datagram, int64_t now_ms);

  // The next complete message, which may be empty.
  std::optional<Bytes> Receive();

  // The datagrams to send now. Call it every kUpdateIntervalMs.
  std::vector<Bytes> Update(int64_t now_ms);

 private:
  KcpSender sender_;
  KcpReceiver receiver_;
  bool window_answer_due_ = false;
};

}  // namespace plax
