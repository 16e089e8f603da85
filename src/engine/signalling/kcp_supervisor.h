// Decides when the signalling connection needs a heartbeat or a reconnect.
#pragma once

#include <cstdint>

namespace plax {

// Five seconds of silence start a round of at most three connection requests. The count of
// attempts is cleared only when a round gives up, not when one succeeds.
class KcpSupervisor {
 public:
  static constexpr int kTickIntervalMs = 50;

  enum class Action { kNone, kHeartBeat, kReconnect };

  explicit KcpSupervisor(int64_t now_ms) : last_received_ms_(now_ms), last_attempt_ms_(now_ms) {}

  Action tick(int64_t now_ms);

  void on_sent(int64_t now_ms) { last_sent_ms_ = now_ms; }
  void on_received(int64_t now_ms) { last_received_ms_ = now_ms; }
  void on_connected() { connecting_ = false; }

  // Requests are held back while this is true.
  bool connecting() const { return connecting_; }

 private:
  Action connect_step(int64_t now_ms);

  int64_t last_received_ms_;
  int64_t last_attempt_ms_;
  int64_t last_sent_ms_ = 0;
  int attempts_ = 0;
  bool connecting_ = false;
};

}  // namespace plax
