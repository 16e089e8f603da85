#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/protocol/qos_strategy.h"
#include "engine/protocol/session_config.h"
#include "engine/qos/calc_delay.h"
#include "engine/session/net_monitor.h"
#include "engine/session/session_callbacks.h"
#include "engine/session/session_timing.h"
#include "net/event_loop.h"

namespace plax {

enum class ChannelState {
  kDisconnected = 0,
  kLoggedIn = 1,   // The relay knows us, and we know nobody else.
  kConnected = 2,  // At least one other member is known.
};

struct MediaEncryption {
  bool on() const { return type != 0; }

  uint32_t type = 0;
  std::string key;  // Never logged.
};

// What all parts of one session share: its settings, its callbacks, its event loop and the few
// facts about the call that several of them act on. Thread-safe.
class SessionContext {
 public:
  // Switches off what the settings rule out, such as punching in a meeting, and logs the result.
  SessionContext(SessionConfig start_config, SessionCallbacks session_callbacks,
                 const SessionTiming& periods, Net::EventLoop& session_loop);

  QosStrategy strategy() const;
  // The retransmission mode to ask the relay for: 0 none, 1 in the call, 2 in the bypass live too.
  uint32_t arq_mode() const;
  // The first login waits for this.
  void set_qos_params(const QosStrategy& strategy, uint32_t arq_mode);
  bool qos_params_ready() const;

  MediaEncryption encryption() const;
  void set_encryption(MediaEncryption encryption);

  // The period that the strategy chooses. Logs the choice under the name of the timer's start.
  int period_ms(SessionTiming::Period period, const char* log_name) const;

  // Runs `task` on the session thread, unless the session is stopping by then.
  void post(Net::EventLoop::Task task);

  // Tells the engine that a member's network is fine, for want of a measurement.
  void report_initial_net_state(uint64_t uid) const;

  const SessionConfig config;
  const SessionCallbacks callbacks;
  const SessionTiming timing;
  Net::EventLoop& loop;
  // When the session was made. It lets others tell a client that started again from one that
  // stayed.
  const int64_t identity_ms;
  // How long video frames spend in the engine, for the engine's frame-delay callbacks.
  CalcDelay frame_delays;
  // What the session receives, by sequence number, for its loss figures.
  NetMonitor net_monitor;

  std::atomic<CallMode> call_mode;
  std::atomic<bool> audience;

  // Written on the session thread.
  std::atomic<ChannelState> turn_channel_state = ChannelState::kDisconnected;
  std::atomic<bool> logged_in = false;  // From the first accepted login to the logout.
  std::atomic<bool> logouting = false;  // From the logout or the stop on.
  std::atomic<bool> bypass_live;
  std::atomic<uint32_t> server_arq_mode = 2;  // What the relay granted.
  std::atomic<bool> new_audio_fec = true;     // Whether the relay supports it.

 private:
  mutable std::mutex mutex_;
  QosStrategy strategy_;
  uint32_t arq_mode_ = 2;
  bool qos_params_ready_ = false;
  MediaEncryption encryption_;
};

}  // namespace plax
