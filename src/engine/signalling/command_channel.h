// Carries JSON commands over a KCP conversation. Each message is a SUPER_HEADER and the command's
// text, scrambled with a one-byte mask. Both ends of the signalling use this class.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/log_throttle.h"
#include "engine/signalling/json_command.h"
#include "engine/signalling/kcp_conn.h"

namespace plax {

// Its own inverse. It protects nothing, but it is the wire format. Mask 0 leaves the text plain.
Bytes scramble(ByteView text, uint8_t mask);

struct SignallingParams {
  uint64_t channel_id = 0;
  uint64_t client_id = 0;
  uint8_t mask = 0;
};

// Does no I/O and is not thread-safe.
class CommandChannel {
 public:
  explicit CommandChannel(const SignallingParams& params) : params_(params) {}

  // Starts a fresh conversation; whatever was under way is dropped.
  void restart() { conn_ = {}; }
  uint8_t mask() const { return params_.mask; }

  // False, and logged, when the command's text is longer than its header can count (65,507 bytes)
  // or KCP's queue is full. A peer that holds its window shut fills the queue and keeps it full,
  // so that line is written a few times a second at most, with the count of those held back.
  bool send(const JsonCommand& command);
  // The next well-formed command. Other messages are discarded on the way.
  std::optional<CommandEnvelope> receive();

  void input(ByteView datagram, int64_t now_ms) { conn_.Input(datagram, now_ms); }
  std::vector<Bytes> update(int64_t now_ms) { return conn_.Update(now_ms); }

 private:
  SignallingParams params_;
  CKcpConn conn_;
  LogThrottle queue_full_lines_;
};

}  // namespace plax
