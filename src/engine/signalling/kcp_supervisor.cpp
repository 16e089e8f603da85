/*
 * Chooses at most one action per tick from the times of the last traffic: a reconnect after long
 * silence from the peer, or a heartbeat when nothing was sent for a while. A heartbeat is asked
 * for again at each such tick until the caller reports a send through on_sent.
 */
#include "engine/signalling/kcp_supervisor.h"

namespace plax {
namespace {

constexpr int kIdleBeforeHeartBeatMs = 1000;
constexpr int kSilenceBeforeReconnectMs = 5000;
constexpr int kConnectAnswerWaitMs = 200;
constexpr int kAttemptsPerRound = 3;

}  // namespace

KcpSupervisor::Action KcpSupervisor::tick(int64_t now_ms) {
  if (connecting_) {
    if (now_ms <= last_attempt_ms_ + kConnectAnswerWaitMs) return Action::kNone;
    connecting_ = false;
    return connect_step(now_ms);
  }
  if (now_ms > last_received_ms_ + kSilenceBeforeReconnectMs) {
    connecting_ = true;
    return connect_step(now_ms);
  }
  return now_ms > last_sent_ms_ + kIdleBeforeHeartBeatMs ? Action::kHeartBeat : Action::kNone;
}

KcpSupervisor::Action KcpSupervisor::connect_step(int64_t now_ms) {
  if (attempts_++ < kAttemptsPerRound) {
    last_attempt_ms_ = now_ms;
    return Action::kReconnect;
  }
  attempts_ = 0;
  // Giving up restarts the silence clock, so the next round is at least five more seconds away.
  last_received_ms_ = now_ms;
  return Action::kNone;
}

}  // namespace plax
